/*
 * Performs one libcurl GET on the calling thread and copies status, body and content type into a
 * plain struct; a failed transfer leaves status at 0.
 */
#pragma once
// A plain blocking GET for tests that need the status and body of a reply.

#include <QByteArray>
#include <QString>

#include <curl/curl.h>

struct Fetched {
    long status = 0; // 0: no reply
    QByteArray body;
    QByteArray contentType;
};

inline Fetched httpFetch(const QString &url)
{
    Fetched f;
    CURL *h = curl_easy_init();
    const QByteArray u = url.toUtf8();
    curl_easy_setopt(h, CURLOPT_URL, u.constData());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // An empty proxy string switches off proxies named in the environment, so loopback is reached
    // directly.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 5000L);
    curl_easy_setopt(
        h, CURLOPT_WRITEFUNCTION, +[](char *p, size_t s, size_t n, void *b) {
            static_cast<QByteArray *>(b)->append(p, qsizetype(s * n));
            return s * n;
        });
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &f.body);
    // A transfer that breaks off may leave bytes in body; status alone tells failure.
    if (curl_easy_perform(h) == CURLE_OK) {
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &f.status);
        char *type = nullptr;
        curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &type);
        f.contentType = type ? QByteArray(type) : QByteArray();
    }
    curl_easy_cleanup(h);
    return f;
}
