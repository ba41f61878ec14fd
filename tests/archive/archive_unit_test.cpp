// The archive's pure parts: keys, the signed query string, the journal,
// the back-off, the settings and the figures. No network.

#include "archive/archive_config.h"
#include "archive/archive_errors.h"
#include "archive/archive_journal.h"
#include "archive/archive_keys.h"
#include "archive/archive_report.h"
#include "archive/s3_client.h"
#include "settings/setting_keys.h"
#include "settings/settings_store.h"
#include "temp_profile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>

namespace {

// The file is opened for writing without append, so a second call on the same path replaces the
// contents; the journal test uses this to change a ledger that already went up. The bytes reach
// the disk when the QFile goes out of scope at the end. A failed ASSERT leaves only this helper,
// not the test that called it.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

TEST(ArchiveSigning, QueryStringsAreSortedAndPercentEncoded)
{
    // The worked form of the S3 documentation: names sorted, '/' as %2F,
    // a bare name with an empty value.
    EXPECT_EQ(s3::canonicalQuery({{"prefix", "pics/2026 12"}, {"list-type", "2"}}),
              "list-type=2&prefix=pics%2F2026%2012");
    EXPECT_EQ(s3::canonicalQuery({{"uploads", ""}, {"prefix", "st1/"}}), "prefix=st1%2F&uploads=");
    // The characters ~ . _ and - are unreserved and stay as they are. The names come out sorted
    // although they were given the other way round.
    EXPECT_EQ(s3::canonicalQuery({{"uploadId", "2~a.b_c-d"}, {"partNumber", "10"}}),
              "partNumber=10&uploadId=2~a.b_c-d");
    // A token can hold + and =, which have a meaning of their own in a query string, so both must
    // be encoded or the server would read another token.
    EXPECT_EQ(s3::canonicalQuery({{"continuation-token", "1+x=="}}),
              "continuation-token=1%2Bx%3D%3D");
}

// Keys and query values follow different rules: a slash separates the parts of a key and stays,
// while the query test above wants it as %2F.
TEST(ArchiveSigning, KeysKeepTheirSlashesAndEncodeTheRest)
{
    EXPECT_EQ(s3::encodeKey("st1/20261201/20261201_120000_00.jpg"),
              "st1/20261201/20261201_120000_00.jpg");
    // Encoding works on UTF-8 bytes, so the one letter ü becomes the two escapes %C3%BC. A space
    // becomes %20 and a real plus %2B, so the two can't be confused.
    EXPECT_EQ(s3::encodeKey("a b/ü+"), "a%20b/%C3%BC%2B");
}

TEST(ArchiveSigning, ErrorBodiesAreRead)
{
    // The shape of an S3 error answer. The values come back as a list, here with the text of the
    // single Code element.
    const QByteArray xml = "<?xml version=\"1.0\"?><Error><Code>NoSuchBucket</Code>"
                           "<Message></Message></Error>";
    EXPECT_EQ(s3::xmlValues(xml, "Code"), QStringList{"NoSuchBucket"});
}

struct StationCase {
    const char *text;
    bool valid;
};
// The station is the first part of each key, so a name that could climb out of its prefix or split
// it must be refused.
class StationPrefix : public ::testing::TestWithParam<StationCase> {};
TEST_P(StationPrefix, OnlyPlainNamesMayBeAPrefix)
{
    // The text is streamed into the message because a failing case would otherwise show only true
    // against false.
    EXPECT_EQ(archive_keys::validStation(GetParam().text), GetParam().valid) << GetParam().text;
}
// A dot is fine inside a name, as in a.b_c, but not at its start, which rules out both .. and
// .hidden. Slash, space and percent sign are refused wherever they stand.
INSTANTIATE_TEST_SUITE_P(Names, StationPrefix,
                         ::testing::Values(StationCase{"sky-01", true}, StationCase{"a.b_c", true},
                                           StationCase{"", false}, StationCase{"..", false},
                                           StationCase{".hidden", false}, StationCase{"a/b", false},
                                           StationCase{"a b", false}, StationCase{"x%2F", false}));

TEST(ArchiveKeys, TheHostNameBecomesAValidPrefix)
{
    EXPECT_EQ(archive_keys::stationFromHostName("sky-01.example"), "sky-01.example");
    // A host name that can't serve as a prefix gives the fixed word station instead of an error.
    EXPECT_EQ(archive_keys::stationFromHostName("../é/"), "station");
}

TEST(ArchiveKeys, CapturesGetTheirKeysFromWhatTheDiskHolds)
{
    QTemporaryDir dir;
    const QString d = dir.path();
    // Raw only, edit only, both.
    writeFile(d + "/20261201/20261201_090000_00.jpg", "r");
    // This picture has no raw copy. Its key is then the plain one without an Edit part, so a
    // reader finds a picture under day/name whichever copy was kept.
    writeFile(d + "/Edit/20261201/20261201_090100_00.jpg", "e");
    writeFile(d + "/20261201/20261201_090200_00.jpg", "r");
    writeFile(d + "/Edit/20261201/20261201_090200_00.jpg", "e");

    // Returns the keys alone, in the order captureFiles gives them, so the checks below also fix
    // that order.
    auto keysOf = [&](const QString &path) {
        QStringList out;
        for (const archive_keys::File &f : archive_keys::captureFiles(d, "st1", path))
            out << f.key;
        return out;
    };
    EXPECT_EQ(keysOf(d + "/20261201/20261201_090000_00.jpg"),
              QStringList{"st1/20261201/20261201_090000_00.jpg"});
    EXPECT_EQ(keysOf(d + "/Edit/20261201/20261201_090100_00.jpg"),
              QStringList{"st1/20261201/20261201_090100_00.jpg"});
    // Asking with the raw path also finds the edit copy. The raw file keeps the plain key and
    // comes first; the edit copy moves to Edit inside the day folder, where it can't overwrite the
    // raw one.
    EXPECT_EQ(keysOf(d + "/20261201/20261201_090200_00.jpg"),
              (QStringList{"st1/20261201/20261201_090200_00.jpg",
                           "st1/20261201/Edit/20261201_090200_00.jpg"}));
    // Not a capture name, or a prefix that could leave its place: nothing.
    EXPECT_TRUE(keysOf(d + "/20261201/../../etc/passwd").isEmpty());
    // Called directly because keysOf always passes st1. The picture itself exists and is valid, so
    // the station is the only cause of the empty result.
    EXPECT_TRUE(
        archive_keys::captureFiles(d, "../x", d + "/20261201/20261201_090000_00.jpg").empty());
}

TEST(ArchiveKeys, AScanFindsEveryArchivableFileAndNothingElse)
{
    QTemporaryDir dir;
    const QString d = dir.path();
    // The later day is written first, so the sorted order expected below can't come from the order
    // of creation.
    writeFile(d + "/20261202/20261202_090000_00.jpg", "a");
    writeFile(d + "/20261201/20261201_090000_00.jpg", "b");
    writeFile(d + "/20261201/notes.txt", "x");
    // The date in the name, 20261130, must agree with the day folder, 20261201; a mismatch keeps
    // the file out.
    writeFile(d + "/20261201/20261130_090000_00.jpg", "filed in the wrong day");
    writeFile(d + "/ledger/20261201.csv", "l");
    writeFile(d + "/products/20261201_keogram.jpg", "k");
    writeFile(d + "/products/20261201_timelapse.txt", "frame list");
    // An unfinished product: the leading dot and the .tmp ending must keep it out, or half a file
    // could be sent.
    writeFile(d + "/products/.20261201_keogram.jpg.tmp", "t");
    // The journal lives in the same data folder but must not be archived itself.
    writeFile(d + "/archive/20261201.csv", "journal");
    writeFile(d + "/elsewhere/20261201_090000_00.jpg", "c");
    // The link has a proper capture name in the right day folder and is still left out, so the
    // scan can't be led to files outside the data folder.
    QFile::link("/etc/hostname", d + "/20261202/20261202_090100_00.jpg");

    QStringList keys;
    for (const archive_keys::File &f : archive_keys::scan(d, "st1"))
        keys << f.key;
    EXPECT_EQ(keys, (QStringList{"st1/20261201/20261201_090000_00.jpg",
                                 "st1/20261202/20261202_090000_00.jpg", "st1/ledger/20261201.csv",
                                 "st1/products/20261201_keogram.jpg"}));
}

TEST(ArchiveJournal, LinesRoundTripAndTheLastOneWins)
{
    QTemporaryDir dir;
    const QString d = dir.path();
    const QString pic = d + "/20261201/20261201_090000_00.jpg";
    writeFile(pic, "12345");
    archive_journal::Journal j(d);
    // Five seconds ahead, so the upload time is surely later than the picture's last write just
    // above.
    const QDateTime later = QDateTime::currentDateTimeUtc().addSecs(5);
    // An empty string from record means success. This first line claims 4 bytes while the picture
    // has 5, so only the second line, with 5, fits the file.
    ASSERT_EQ(j.record({"st1/20261201/20261201_090000_00.jpg", 4, QByteArray(32, 'a'), "e1", later},
                       QDate(2026, 12, 1)),
              QString());
    ASSERT_EQ(j.record({"st1/20261201/20261201_090000_00.jpg", 5, QByteArray(32, 'b'), "e2", later},
                       QDate(2026, 12, 1)),
              QString());
    QFile f(d + "/archive/20261201.csv");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().split('\n');
    EXPECT_EQ(lines.value(0), "key,bytes,md5,etag,uploaded");
    // Splitting at each line end gives an empty last piece: 1 header, 2 records and 1 empty piece
    // make 4. A header repeated on the second record would make it 5.
    EXPECT_EQ(lines.size(), 4); // header, two lines, the last line end

    // A new object has to read everything back from the disk, so these checks cover writing and
    // parsing together.
    archive_journal::Journal fresh(d);
    fresh.load();
    ASSERT_TRUE(fresh.find("st1/20261201/20261201_090000_00.jpg"));
    EXPECT_EQ(fresh.find("st1/20261201/20261201_090000_00.jpg")->etag, "e2");
    EXPECT_TRUE(fresh.confirms("st1/20261201/20261201_090000_00.jpg", pic));
    // Takes only the data folder and the path, with no station and no loaded journal, and must
    // reach the same answer as confirms.
    EXPECT_TRUE(archive_journal::archiveConfirmed(d, pic));
}

TEST(ArchiveJournal, AFileIsConfirmedOnlyAsItWentUp)
{
    QTemporaryDir dir;
    const QString d = dir.path();
    const QString ledger = d + "/ledger/20261201.csv";
    const QString other = d + "/20261201/20261201_090100_00.jpg";
    // Exactly 7 bytes, the size recorded below. The recorded md5 is made up and the file still
    // counts as confirmed, so the check doesn't rest on the hash of the contents.
    writeFile(ledger, "minute\n");
    writeFile(other, "x");
    archive_journal::Journal j(d);
    j.record(
        {"st1/ledger/20261201.csv", 7, QByteArray(32, 'a'), "e", QDateTime::currentDateTimeUtc()},
        QDate(2026, 12, 1));
    EXPECT_TRUE(archive_journal::archiveConfirmed(d, ledger));
    // The ledger grew after it went up; the other picture never went.
    writeFile(ledger, "minute\n09:00\n");
    // The file now has 13 bytes against the recorded 7. Confirming it on its key alone would vouch
    // for a line that never went up.
    EXPECT_FALSE(archive_journal::archiveConfirmed(d, ledger));
    EXPECT_FALSE(archive_journal::archiveConfirmed(d, other));
    EXPECT_FALSE(archive_journal::archiveConfirmed(d, "/etc/passwd"));
    // A damaged line is skipped, not taken.
    EXPECT_FALSE(archive_journal::parseLine("st1/x,notanumber,abc,e,2026"));
}

// The wait starts at 5000 ms and doubles with each attempt. The second argument, from 0 to 1,
// spreads it by 20 percent either way, with 0.5 as the middle.
TEST(ArchiveErrors, BackOffRunsFromFiveSecondsToTenMinutesWithJitter)
{
    EXPECT_EQ(archive_errors::backoffMs(1, 0.5), 5000);
    EXPECT_EQ(archive_errors::backoffMs(2, 0.5), 10000);
    // The third attempt has a middle of 5000 * 2 * 2 = 20000 ms, so the lowest jitter gives 16000
    // and the highest 24000.
    EXPECT_EQ(archive_errors::backoffMs(3, 0.0), 16000);
    EXPECT_EQ(archive_errors::backoffMs(3, 1.0), 24000);
    // Doubling 49 times would go far past a 32-bit number, so the ceiling has to hold for large
    // attempt counts, and the jitter may not push the wait above it.
    EXPECT_EQ(archive_errors::backoffMs(50, 1.0), 600000);
    // Here 20 percent less would be 4000 ms; the floor lifts it back to 5000.
    EXPECT_EQ(archive_errors::backoffMs(1, 0.0), 5000);
    EXPECT_GE(archive_errors::backoffMs(9, 0.0), 5000);
}

struct ReplyCase {
    long status;
    const char *code;
    const char *reason;
    const char *line;
};
class ArchiveErrorLines : public ::testing::TestWithParam<ReplyCase> {};
TEST_P(ArchiveErrorLines, EachRefusalSaysWhatToCheck)
{
    // Only the status and the code are filled in, so the classification must rest on these two.
    s3::Reply r;
    r.status = GetParam().status;
    r.code = GetParam().code;
    const archive_errors::Failure f =
        archive_errors::classify(r, "http://127.0.0.1:1", QDateTime::currentDateTimeUtc());
    // The label is a C string. EXPECT_EQ would compare the addresses, so the text needs
    // EXPECT_STREQ.
    EXPECT_STREQ(archive_errors::label(f.reason), GetParam().reason);
    EXPECT_EQ(f.logLine, QString::fromUtf8(GetParam().line));
}
// Refusals that a person must mend end in what to check; passing ones end in retrying. The reason
// also serves as the name of the test, so it has to be unique among the rows and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Replies, ArchiveErrorLines,
    ::testing::Values(
        ReplyCase{
            403, "SignatureDoesNotMatch", "signature",
            "Archive Error: 403 SignatureDoesNotMatch: check Archive/AccessKey and SecretKey"},
        ReplyCase{403, "InvalidAccessKeyId", "access_key",
                  "Archive Error: 403 InvalidAccessKeyId: check Archive/AccessKey and SecretKey"},
        ReplyCase{403, "AccessDenied", "access_denied",
                  "Archive Error: 403 AccessDenied: check that the key may write to "
                  "Archive/Bucket under Archive/Station"},
        ReplyCase{404, "NoSuchBucket", "no_bucket",
                  "Archive Error: 404 NoSuchBucket: check Archive/Bucket"},
        ReplyCase{503, "SlowDown", "slow_down",
                  "Archive Error: 503 SlowDown: the archive is busy, retrying"},
        ReplyCase{500, "", "server", "Archive Error: 500: the archive is failing, retrying"},
        ReplyCase{400, "BadDigest", "bad_digest",
                  "Archive Error: 400 BadDigest: the bytes were damaged on the way, retrying"}),
    [](const auto &info) { return std::string(info.param.reason); });

TEST(ArchiveErrors, ASkewedClockSaysByHowMuch)
{
    s3::Reply r;
    r.status = 403;
    r.code = "RequestTimeTooSkewed";
    r.serverAt = QDateTime(QDate(2026, 12, 19), QTime(3, 0, 0), QTimeZone::utc());
    // The local time is 1201 seconds before the server's. The line gives that as 20 whole minutes
    // and says behind, because the station is the earlier one.
    const archive_errors::Failure f =
        archive_errors::classify(r, "http://127.0.0.1:1", r.serverAt.addSecs(-(20 * 60 + 1)));
    EXPECT_EQ(f.logLine, "Archive Error: 403 RequestTimeTooSkewed: the station's clock is 20 min "
                         "behind the archive's: check the system clock");
    // No answer came at all, so there is no status to print. The line names the endpoint and the
    // transport's own words, and needs no valid time.
    s3::Reply none;
    none.transportError = "Couldn't connect to server";
    EXPECT_EQ(archive_errors::classify(none, "http://127.0.0.1:1", {}).logLine,
              "Archive Error: cannot reach http://127.0.0.1:1: Couldn't connect to server: check "
              "Archive/Endpoint and the network");
}

TEST(ArchiveSettings, TheEnvironmentsKeysWinAndTheSecretFileIsTheOwners)
{
    TempProfile p;
    // The slash at the end is dropped on reading, as the check on the endpoint below shows.
    p.store(keys::Archive, "Endpoint", "http://127.0.0.1:9/");
    p.store(keys::Archive, "Bucket", "sky");
    p.store(keys::Archive, "AccessKey", "STORED");
    p.store(keys::Archive, "SecretKey", "stored-secret");
    {
        // The inner block ends the store's life before the file's permissions are looked at.
        SettingsStore s;
        ArchiveConfig c = readArchiveConfig(s, "host-1");
        EXPECT_TRUE(c.usable()) << c.problem.toStdString();
        EXPECT_EQ(c.endpoint, "http://127.0.0.1:9");
        // No station, region or connection count was stored, so these three show the fallbacks:
        // the given host name, us-east-1 and 2.
        EXPECT_EQ(c.station, "host-1");
        EXPECT_EQ(c.region, "us-east-1");
        EXPECT_EQ(c.connections, 2);
        // This holds only if the process starts without the two AWS variables, since they would
        // win over the stored keys.
        EXPECT_EQ(c.accessKey, "STORED");
        qputenv("AWS_ACCESS_KEY_ID", "FROMENV");
        qputenv("AWS_SECRET_ACCESS_KEY", "env-secret");
        c = readArchiveConfig(s, "host-1");
        // Removed before the checks, so that neither variable leaks into later tests of the same
        // process.
        qunsetenv("AWS_ACCESS_KEY_ID");
        qunsetenv("AWS_SECRET_ACCESS_KEY");
        EXPECT_EQ(c.accessKey, "FROMENV");
        EXPECT_EQ(c.secretKey, "env-secret");
        s.sync();
    }
    // Masks out the owner's bits and expects none of the group's or others' read and write bits to
    // be left, because the file holds the secret key.
    EXPECT_EQ(QFile(p.settingsFile()).permissions() &
                  (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup |
                   QFileDevice::WriteOther),
              QFileDevice::Permissions());
}

struct BadSetting {
    const char *key;
    const char *value;
};
class ArchiveBadSettings : public ::testing::TestWithParam<BadSetting> {};
TEST_P(ArchiveBadSettings, AreRefusedWithAReason)
{
    TempProfile p;
    p.store(keys::Archive, "Endpoint", "http://127.0.0.1:9");
    p.store(keys::Archive, "Bucket", "sky");
    p.store(keys::Archive, "AccessKey", "A");
    p.store(keys::Archive, "SecretKey", "B");
    // Stored last, so it replaces the good value of the same key and the other settings stay
    // valid. The refusal can then only come from this one.
    p.store(keys::Archive, GetParam().key, GetParam().value);
    SettingsStore s;
    const ArchiveConfig c = readArchiveConfig(s, "h");
    // On and usable are separate answers: a bad setting leaves the archive switched on with a
    // problem to show, and doesn't make it look switched off.
    EXPECT_TRUE(c.on());
    EXPECT_FALSE(c.usable());
    EXPECT_FALSE(c.problem.isEmpty());
}
INSTANTIATE_TEST_SUITE_P(Settings, ArchiveBadSettings,
                         ::testing::Values(BadSetting{"Endpoint", "ftp://127.0.0.1"},
                                           BadSetting{"Endpoint", "http://u:p@127.0.0.1"},
                                           BadSetting{"Endpoint", "http://127.0.0.1/x"},
                                           BadSetting{"Station", "../other"},
                                           BadSetting{"Bucket", "a/b"},
                                           BadSetting{"SecretKey", ""}),
                         [](const auto &info) {
                             // Endpoint occurs three times and test names must be unique, so the
                             // index is added: Endpoint0, Endpoint1, Endpoint2.
                             return std::string(info.param.key) + std::to_string(info.index);
                         });

TEST(ArchiveReport, FiguresBecomeMetricsAndStatusWithoutTheSecret)
{
    ArchiveFigures f;
    f.on = true;
    f.endpoint = "http://127.0.0.1:9";
    f.queuedFiles = 3;
    f.oldestQueuedSeconds = 61.5;
    f.uploadedBytes = 2048;
    // The key is one of the labels from archive_errors. It turns into the reason label of the
    // metric and into a field of the nested failures object.
    f.failures["signature"] = 2;
    const QByteArray m = archive_report::metricLines(f);
    // The line ends on both sides pin the whole sample line; without the last one, a value of 30
    // would match as well.
    EXPECT_TRUE(m.contains("\ntarvel_archive_queue_files 3\n"));
    EXPECT_TRUE(m.contains("\ntarvel_archive_oldest_queued_seconds 61.5\n"));
    EXPECT_TRUE(m.contains("\ntarvel_archive_uploaded_bytes_total 2048\n"));
    EXPECT_TRUE(m.contains("\ntarvel_archive_failures_total{reason=\"signature\"} 2\n"));
    const QJsonObject s = archive_report::statusFields(f);
    EXPECT_EQ(s["queuedFiles"].toInt(), 3);
    EXPECT_EQ(s["failures"].toObject()["signature"].toInt(), 2);
    // Figures of an archive that is off still give a status that says so, but no metric lines at
    // all.
    EXPECT_FALSE(archive_report::statusFields(ArchiveFigures{})["on"].toBool());
    EXPECT_TRUE(archive_report::metricLines(ArchiveFigures{}).isEmpty());
    EXPECT_FALSE(m.contains("secret"));
}
