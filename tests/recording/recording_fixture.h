#pragma once
// A whole station on the virtual clock, with the real panel, the real image
// store and the camera simulator on loopback: runDay() starts it armed, as
// the countdown leaves it, and runs it to a given moment.

#include "camera_sim.h"
#include "panel/operation_panel.h"
#include "recording/recording_loop.h"
#include "settings/setting_keys.h"
#include "store/frame_ledger.h"
#include "test_station.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

struct Schedule {
    QString startHour, startMinute, endHour, endMinute, interval;
};

class RecordingDay : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(camera.start()); }

    // Starts the station at `start` with recording armed, as the countdown
    // leaves it, and runs until `until`.
    void runDay(const QDateTime &start, const QDateTime &until, const Schedule &s,
                std::function<void()> atTick = {})
    {
        makeStation(start, s);
        runLoop(until, std::move(atTick));
    }

    // The station at `start` with its settings stored, not yet running.
    void makeStation(const QDateTime &start, const Schedule &s)
    {
        t = std::make_unique<TestStation>(start);
        TempProfile &p = t->profile;
        p.store(keys::Operation, "StartHour", s.startHour);
        p.store(keys::Operation, "StartMinute", s.startMinute);
        p.store(keys::Operation, "EndHour", s.endHour);
        p.store(keys::Operation, "EndMinute", s.endMinute);
        p.store(keys::Operation, "IntervalMinute", s.interval);
        p.store(keys::Settings, "IP", "127.0.0.1");
        p.store(keys::Settings, "IP-Port", QString::number(camera.port()));
        p.store(keys::Settings, "RawFlg", "1");
        p.store(keys::DataPath, "PathDataFile", dataFolder.isEmpty() ? p.dataDir() : dataFolder);
        if (moreSettings)
            moreSettings(p);
    }

    // The program started again at `start`, armed, on the same settings and
    // folders (the last run ended when `until` came or the loop stopped).
    void runAgain(const QDateTime &start, const QDateTime &until, std::function<void()> atTick = {})
    {
        loop.reset();
        t->clock.onTick = nullptr;
        t->clock.setNow(start);
        t->reopenSettings();
        stop = false;
        runLoop(until, std::move(atTick));
    }

    void runLoop(const QDateTime &until, std::function<void()> atTick)
    {
        t->station->download = download;
        t->station->state.setRecording(true);
        loop = std::make_unique<RecordingLoop>(*t->station);
        t->clock.onTick = [this, until, atTick] {
            if (atTick)
                atTick();
            if (t->clock.now() >= until)
                stop = true;
        };
        loop->stopWhen = [this] { return stop; };
        loop->run();
        t->clock.onTick = nullptr;
    }

    QString data() const { return dataFolder.isEmpty() ? t->profile.dataDir() : dataFolder; }
    QStringList filed(const QString &day) const
    {
        return QDir(data() + "/" + day).entryList(QDir::Files, QDir::Name);
    }
    // The day's ledger rows as written on disk.
    std::vector<ledger::Row> ledgerRows(const QString &day) const
    {
        QFile f(data() + "/ledger/" + day + ".csv");
        std::vector<ledger::Row> rows;
        if (!f.open(QIODevice::ReadOnly))
            return rows;
        const QList<QByteArray> lines = f.readAll().split('\n');
        EXPECT_EQ(lines.value(0), ledger::kHeader);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            if (lines[i].isEmpty())
                continue;
            const std::optional<ledger::Row> row = ledger::parseRow(lines[i]);
            EXPECT_TRUE(row) << lines[i].toStdString();
            if (row)
                rows.push_back(*row);
        }
        return rows;
    }
    int logCount(const QString &message) const
    {
        return static_cast<int>(t->profile.logMessages().count(message));
    }
    frmOperation &panel() const { return *t->station->panel; }

    camsim::CameraSim camera;
    std::unique_ptr<TestStation> t;
    std::unique_ptr<RecordingLoop> loop;
    bool stop = false;
    DownloadOptions download{500, 1000};
    QString dataFolder;                              // empty: the profile's
    std::function<void(TempProfile &)> moreSettings; // stored before the station starts
};

inline const QDate kDay(2005, 6, 3);
