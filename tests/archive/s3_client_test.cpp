// The S3 client against the real gateway: what it signs is what a real S3
// accepts, and what it must refuse, it refuses.

#include "archive/s3_client.h"
#include "gateway.h"

#include <QCryptographicHash>
#include <gtest/gtest.h>

TEST(S3Client, APutIsStoredWithItsMd5AsETagAndComesBackWhole)
{
    TARVEL_GATEWAY_OR_SKIP(a, bucket);
    s3::Client c(gateway::endpoint(a, bucket));
    // i * 7 alone would repeat every 256 bytes; adding i / 251 shifts the pattern, so lost or
    // swapped blocks change the content. Byte 251, for example, is 1757 + 1 = 1758, which is 222
    // modulo 256. The body also holds zero bytes, which must not end it early.
    QByteArray body(300 * 1024, '\0');
    for (qsizetype i = 0; i < body.size(); ++i)
        body[i] = char(i * 7 + i / 251);
    const QString key = "st1/20261201/20261201_090000_00.jpg";
    const s3::Reply put = c.put(key, body);
    ASSERT_TRUE(put.ok()) << put.status << put.body.toStdString();
    // The expected value is bare hex, so the client has to remove the quotes that HTTP puts around
    // an ETag.
    EXPECT_EQ(put.etag, QCryptographicHash::hash(body, QCryptographicHash::Md5).toHex());

    const s3::Reply head = c.head(key);
    EXPECT_TRUE(head.ok());
    EXPECT_EQ(head.contentLength, body.size());
    const s3::Reply get = c.get(key);
    ASSERT_TRUE(get.ok());
    EXPECT_EQ(get.body, body);

    // A key with a space and a '+' and a prefix listing with '/' in it:
    // both must be signed as the server reads them.
    ASSERT_TRUE(c.put("st1/odd name+1.txt", "x").ok());
    // S3 lists keys in byte order, so '2' comes before 'o' whatever the order of the uploads. The
    // extra parentheses keep the macro from splitting the braced list at its comma.
    EXPECT_EQ(gateway::listKeys(c, "st1/"),
              (QStringList{"st1/20261201/20261201_090000_00.jpg", "st1/odd name+1.txt"}));
    // A prefix is plain text and may end in the middle of a path component.
    EXPECT_EQ(gateway::listKeys(c, "st1/2026"), QStringList{"st1/20261201/20261201_090000_00.jpg"});

    ASSERT_TRUE(c.remove(key).ok());
    EXPECT_EQ(c.head(key).status, 404);
}

// The name does double duty: the test body picks what to spoil by it, and it becomes the test's
// own name. A new row therefore needs a matching branch in the body.
struct Refusal {
    const char *name;
    long status;
    const char *code;
};
class S3Refusals : public ::testing::TestWithParam<Refusal> {};
TEST_P(S3Refusals, TheGatewayRefusesWhatIsWrong)
{
    TARVEL_GATEWAY_OR_SKIP(a, bucket);
    s3::Endpoint e = gateway::endpoint(a, bucket);
    QByteArray md5;
    const QString which = GetParam().name;
    // One thing is spoiled per case, after the macro has made the bucket with good keys, so the
    // refusal can only come from that one thing.
    if (which == "wrong secret")
        e.secretKey += "x";
    else if (which == "unknown key")
        e.accessKey = "NOSUCHKEY0000000000";
    else if (which == "missing bucket")
        e.bucket = gateway::uniqueBucket();
    else if (which == "clock 20 minutes off")
        e.signingTime = [] { return QDateTime::currentDateTimeUtc().addSecs(-20 * 60); };
    else if (which == "damaged body")
        md5 = QCryptographicHash::hash("something else", QCryptographicHash::Md5);
    // The MD5 stays empty except in the damaged body case, where it belongs to other bytes than
    // those sent.
    s3::Client c(e);
    const s3::Reply r = c.put("st1/probe.txt", "probe body", md5);
    EXPECT_EQ(r.status, GetParam().status) << r.body.toStdString();
    EXPECT_EQ(r.code, GetParam().code);
    // The refusal still carries the server's time. It must be near the real time and not near the
    // shifted signing time, which would be 1200 seconds away.
    if (which == "clock 20 minutes off") {
        EXPECT_NEAR(double(r.serverAt.secsTo(QDateTime::currentDateTimeUtc())), 0, 5);
    }
}
INSTANTIATE_TEST_SUITE_P(Gateway, S3Refusals,
                         ::testing::Values(Refusal{"wrong secret", 403, "SignatureDoesNotMatch"},
                                           Refusal{"unknown key", 403, "InvalidAccessKeyId"},
                                           Refusal{"missing bucket", 404, "NoSuchBucket"},
                                           Refusal{"clock 20 minutes off", 403,
                                                   "RequestTimeTooSkewed"},
                                           Refusal{"damaged body", 400, "BadDigest"}),
                         [](const auto &info) {
                             // GoogleTest does not accept spaces in test names: "wrong secret"
                             // becomes "wrong_secret".
                             QString n = info.param.name;
                             return n.replace(' ', '_').toStdString();
                         });

TEST(S3Client, AMultipartUploadCompletesOrIsAbortedWithoutATrace)
{
    TARVEL_GATEWAY_OR_SKIP(a, bucket);
    s3::Client c(gateway::endpoint(a, bucket));
    // S3 wants at least 5 MiB in each part but the last, so the first part has 8 MiB while the
    // second may be as small as 1 KiB.
    const QByteArray part1(8 * 1024 * 1024, 'a');
    const QByteArray part2(1024, 'b');
    const QString key = "st1/products/20261201_timelapse.mp4";
    const s3::Reply made = c.createMultipart(key);
    ASSERT_TRUE(made.ok()) << made.body.toStdString();
    const QString id = s3::xmlValues(made.body, "UploadId").value(0);
    ASSERT_FALSE(id.isEmpty());
    const s3::Reply p1 = c.uploadPart(key, id, 1, part1);
    const s3::Reply p2 = c.uploadPart(key, id, 2, part2);
    ASSERT_TRUE(p1.ok() && p2.ok());
    EXPECT_EQ(gateway::openUploads(c, "st1/"), QStringList{id});
    const s3::Reply done = c.completeMultipart(key, id, {p1.etag, p2.etag});
    ASSERT_TRUE(done.ok()) << done.body.toStdString();
    // The ETag of a multipart object is not the MD5 of its content: the raw 16-byte digests of the
    // parts are joined, here to 32 bytes, and hashed again, and "-2" gives the number of parts.
    const QByteArray md5s = QCryptographicHash::hash(part1, QCryptographicHash::Md5) +
                            QCryptographicHash::hash(part2, QCryptographicHash::Md5);
    EXPECT_EQ(done.etag, QCryptographicHash::hash(md5s, QCryptographicHash::Md5).toHex() + "-2")
        << done.body.toStdString();
    EXPECT_EQ(c.get(key).body, part1 + part2);

    // A part is stored before the abort, so the abort has something to discard; afterwards neither
    // an open upload nor an object may remain.
    const s3::Reply again = c.createMultipart("st1/other.mp4");
    const QString id2 = s3::xmlValues(again.body, "UploadId").value(0);
    ASSERT_TRUE(c.uploadPart("st1/other.mp4", id2, 1, part2).ok());
    ASSERT_TRUE(c.abortMultipart("st1/other.mp4", id2).ok());
    EXPECT_TRUE(gateway::openUploads(c, "st1/").isEmpty());
    EXPECT_EQ(c.head("st1/other.mp4").status, 404);
}
