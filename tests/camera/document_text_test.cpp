/*
 * Checks how a reply of the camera becomes plain text. htmlText() drops the markup, turns block
 * ends and <br> into line breaks and decodes character references, while documentText() first uses
 * the content type to choose the character set and to decide whether the bytes are HTML, plain
 * text or no text at all. The last test feeds htmlText() a very long input.
 */
#include "camera/document_text.h"

#include "qt_print.h"

#include <gtest/gtest.h>

TEST(DocumentText, HtmlToText)
{
    // What is no complete, known reference or tag stays as text. Numeric references have a length
    // limit: ten digits ending in 65 still give "A", eleven are left as they stand.
    const struct {
        const char *name;
        const char *html;
        const char *text;
    } cases[] = {
        {"plain text", "a,b,c,", "a,b,c,"},
        {"tags removed", "<html><body><b>a</b>,<i class=\"x\">b</i>,</body></html>", "a,b,"},
        {"line breaks kept", "<body>\r\none,\r\ntwo,<br>three,<BR/>four\r\n</body>",
         "one,\ntwo,\nthree,\nfour"},
        {"block ends break lines",
         "<div>a</div><p>b</p><table><tr><td>c</td><td>d</td></tr></table>", "a\nb\ncd"},
        {"entities", "&lt;a&gt; &amp; &quot;q&quot; &#39;s&#x27; &nbsp;| &bogus; & x",
         "<a> & \"q\" 's' \u00a0| &bogus; & x"},
        {"script and style dropped", "<script>if (a < b) x = '</p>';</script>A<style>p{}</style>B",
         "AB"},
        {"comments dropped", "x<!-- <b>, -->y", "xy"},
        {"attribute holds '>'", "<a title=\"1>2\">t</a>", "t"},
        {"lone '<' is text", "1 < 2", "1 < 2"},
        {"title kept", "<html><head><title>Search</title></head><body>NO_DATA</body></html>",
         "Search\nNO_DATA"},
        {"only markup", "<html><body>\r\n</body></html>\r\n", ""},
        {"reference of 12 characters", "&#0000000065;|&#00000000065;", "A|&#00000000065;"},
        {"'&' without ';'", "&&amp &lt&gt;&", "&&amp &lt>&"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(htmlText(QString::fromUtf8(c.html)), QString::fromUtf8(c.text));
    }
}

TEST(DocumentText, ContentTypes)
{
    // The byte E9 is "é" only in ISO-8859-1, named here by the header and further down by the
    // document's meta tag; without either, the bytes are read as UTF-8.
    EXPECT_EQ(documentText("caf\xe9", QStringLiteral("text/html; charset=ISO-8859-1")),
              QStringLiteral("caf\u00e9"));
    EXPECT_EQ(documentText("caf\xc3\xa9", QString()), QStringLiteral("caf\u00e9"));
    EXPECT_EQ(documentText("<meta charset=\"iso-8859-1\">caf\xe9", QStringLiteral("text/html")),
              QStringLiteral("caf\u00e9"));
    EXPECT_EQ(documentText("<b>x</b>", QStringLiteral("text/plain")), QStringLiteral("<b>x</b>"));
    EXPECT_EQ(documentText("\xff\xd8\xff\xe0", QStringLiteral("image/jpeg")), QString());
    EXPECT_EQ(documentText(QByteArray(), QStringLiteral("text/html")), QString());
}

TEST(DocumentText, LongRunsOfAmpersands)
{
    // Megabytes of '&' that begin no reference, around one that does.
    const QString run(2 * 1024 * 1024, QLatin1Char('&'));
    // Looking for a ';' from each '&' without a limit would cross up to two million characters two
    // million times, so the search has to give up early.
    const QString html = QStringLiteral("<html><body>") + run + QStringLiteral("&lt;b&gt;") + run +
                         QStringLiteral("<br>1,2,sd/x.jpg,</body></html>");
    EXPECT_EQ(htmlText(html),
              run + QStringLiteral("<b>") + run + QStringLiteral("\n1,2,sd/x.jpg,"));
}
