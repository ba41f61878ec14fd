// The rules of HTTP the page keeps, as tables: which Host names the
// station, what a Range asks for, and when a request may have a 304.

#include "web/http_rules.h"

#include <gtest/gtest.h>

namespace {

// The name must match whole: a listed or local name followed by a further domain is refused, while
// a port, capitals or a final dot make no difference.
TEST(HttpRules, TheHostMustNameTheStation)
{
    // The blanks and capitals of the second entry are deliberate: the row "proxy.local:443" must
    // still match it.
    const QStringList listed = {QStringLiteral("sky.example.org"), QStringLiteral(" Proxy.Local ")};
    const struct {
        const char *host, *bind;
        bool allowed;
    } cases[] = {
        {"127.0.0.1", "127.0.0.1", true},
        {"127.0.0.1:8180", "127.0.0.1", true},
        {"localhost", "127.0.0.1", true},
        {"LOCALHOST:8180", "127.0.0.1", true},
        {"localhost.", "127.0.0.1", true},
        {"station-7", "127.0.0.1", true}, // the machine's name
        {"Station-7:80", "127.0.0.1", true},
        {"sky.example.org", "127.0.0.1", true},
        {"proxy.local:443", "127.0.0.1", true},
        {"", "127.0.0.1", true}, // HTTP/1.0
        {"[::1]:8180", "::1", true},
        {"[::1]", "::1", true},
        {"::1", "::1", false}, // unbracketed
        {"[::1]x", "::1", false},
        {"127.0.0.2", "127.0.0.1", false},
        {"192.0.2.7", "127.0.0.1", false},
        {"192.0.2.7:8180", "0.0.0.0", true}, // any address of the machine
        {"[2001:db8::1]", "::", true},
        {"rebind.example", "0.0.0.0", false},
        {"rebind.example", "127.0.0.1", false},
        {"127.0.0.1.rebind.example", "127.0.0.1", false},
        {"localhost.rebind.example", "127.0.0.1", false},
        {"station-7.rebind.example", "127.0.0.1", false},
        {":8180", "127.0.0.1", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(http_rules::hostAllowed(c.host, QString::fromLatin1(c.bind),
                                          QStringLiteral("station-7"), listed),
                  c.allowed)
            << c.host << " on " << c.bind;
}

// A header that is malformed, reversed or lists several ranges is ignored and gives the whole
// file. A well-formed one that selects no byte is unsatisfiable instead.
TEST(HttpRules, OneRangeAtMost)
{
    using R = http_rules::Range;
    const struct {
        const char *header;
        quint64 size;
        R::Kind kind;
        // Offsets count from 0, so in a file of 100 bytes the last is 99: "bytes=90-1000" is cut
        // to 90 to 99, length 10, and "bytes=100-" already lies past the end. A suffix longer than
        // the file gives all 100 bytes.
        quint64 first, length;
    } cases[] = {
        {"", 100, R::Whole, 0, 0},
        {"bytes=0-9", 100, R::Part, 0, 10},
        {"bytes=90-", 100, R::Part, 90, 10},
        {"bytes=90-1000", 100, R::Part, 90, 10},
        {"bytes=-10", 100, R::Part, 90, 10},
        {"bytes=-1000", 100, R::Part, 0, 100},
        {"bytes=99-99", 100, R::Part, 99, 1},
        {"bytes=100-", 100, R::Unsatisfiable, 0, 0},
        {"bytes=1000-2000", 100, R::Unsatisfiable, 0, 0},
        {"bytes=-0", 100, R::Unsatisfiable, 0, 0},
        {"bytes=0-", 0, R::Unsatisfiable, 0, 0},
        {"bytes=5-4", 100, R::Whole, 0, 0},
        {"bytes=0-1,3-4", 100, R::Whole, 0, 0},
        {"bytes=0-18446744073709551616", 100, R::Whole, 0, 0}, // no number
        {"bytes=a-b", 100, R::Whole, 0, 0},
        {"bytes=-", 100, R::Whole, 0, 0},
        {"bytes 0-9", 100, R::Whole, 0, 0},
        {"items=0-9", 100, R::Whole, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.header);
        const R r = http_rules::rangeOf(c.header, c.size);
        EXPECT_EQ(r.kind, c.kind);
        // The position has a meaning only for a part; the zeros in the other rows are fillers and
        // are not compared.
        if (c.kind == R::Part) {
            EXPECT_EQ(r.first, c.first);
            EXPECT_EQ(r.length, c.length);
        }
    }
}

TEST(HttpRules, ValidatorsAndDates)
{
    // Given in UTC, so the expected GMT text does not depend on the time zone of the machine.
    const QDateTime modified = QDateTime(QDate(2005, 6, 3), QTime(14, 10, 0), Qt::UTC);
    EXPECT_EQ(http_rules::httpDate(modified), "Fri, 03 Jun 2005 14:10:00 GMT");
    EXPECT_EQ(http_rules::parseHttpDate("Fri, 03 Jun 2005 14:10:00 GMT"), modified);
    // Unreadable dates must come back invalid, so that a condition built on one can be ignored.
    EXPECT_FALSE(http_rules::parseHttpDate("2005-06-03").isValid());
    // The size 48213 is bc55 in hex, the second half of the tag; a change of either size or second
    // gives another tag.
    const QByteArray etag = http_rules::etagOf(48213, modified);
    EXPECT_EQ(etag, "\"42a064b8-bc55\""); // seconds since the epoch and size, in hex
    EXPECT_TRUE(http_rules::notModified(etag, {}, etag, modified));
    EXPECT_TRUE(http_rules::notModified("*", {}, etag, modified));
    EXPECT_FALSE(http_rules::notModified("\"other\"", "Fri, 03 Jun 2005 14:10:00 GMT", etag,
                                         modified)); // If-None-Match wins
    EXPECT_TRUE(http_rules::notModified({}, "Fri, 03 Jun 2005 14:10:00 GMT", etag, modified));
    // The client's copy is one second older than the file, so it must be sent again; an equal
    // time, as in the line before, counts as unchanged.
    EXPECT_FALSE(http_rules::notModified({}, "Fri, 03 Jun 2005 14:09:59 GMT", etag, modified));
    // Without an If-Range value nothing limits the range, so it applies.
    EXPECT_TRUE(http_rules::rangeApplies({}, etag, modified));
    EXPECT_TRUE(http_rules::rangeApplies("Fri, 03 Jun 2005 14:10:00 GMT", etag, modified));
    // A weak tag does not promise identical bytes, so a part must not be joined to a copy known
    // only by one.
    EXPECT_FALSE(http_rules::rangeApplies("W/" + etag, etag, modified));
}

// The coding is matched as a whole word in any case, so "x-gzip" does not count, and a quality of
// zero, written "0" or "0.0", is a refusal.
TEST(HttpRules, GzipOnlyWhenAsked)
{
    const struct {
        const char *accept;
        bool gzip;
    } cases[] = {{"", false},
                 {"gzip", true},
                 {"br", false},
                 {"gzip, br", true},
                 {"br;q=1, gzip;q=0.5", true},
                 {"gzip;q=0", false},
                 {"GZIP", true},
                 {"x-gzip", false},
                 {"gzip;q=0.0", false},
                 {"deflate", false}};
    for (const auto &c : cases)
        EXPECT_EQ(http_rules::acceptsGzip(c.accept), c.gzip) << c.accept;
}

} // namespace
