#pragma once
// The archive's settings as the station uses them: read from the settings
// group Archive, with the keys from AWS_ACCESS_KEY_ID and
// AWS_SECRET_ACCESS_KEY when those are set, as every S3 tool does.

#include "archive/s3_client.h"

#include <QString>

class SettingsStore;

struct ArchiveConfig {
    QString endpoint;
    QString region;
    QString bucket;
    QString station;
    QString accessKey;
    QString secretKey;
    int connections = 2;
    qint64 maxKBps = 0;
    // Why these settings cannot be used (an endpoint that is not http(s),
    // a station prefix with a '/'); empty: usable.
    QString problem;

    // Configured: an endpoint and a bucket.
    bool on() const { return !endpoint.isEmpty() && !bucket.isEmpty(); }
    bool usable() const { return on() && problem.isEmpty(); }
};

// `hostName`: the default station prefix's source.
ArchiveConfig readArchiveConfig(const SettingsStore &settings, const QString &hostName);
// The connection of one worker: its share of the rate cap.
s3::Endpoint endpointOf(const ArchiveConfig &config);
