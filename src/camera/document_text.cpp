/*
 * Turns the bytes of a reply into text in two stages. documentText refuses media types, picks a
 * decoder and makes characters of the bytes; unless the type is plain text, htmlText then walks
 * those characters once from left to right. The walk is a position and an output string:
 * decodeReference moves both on success and neither on failure, while skipTag returns the position
 * where reading resumes. Nothing is kept between calls.
 */
#include "camera/document_text.h"

#include <QHash>
#include <QStringDecoder>

namespace {

// A '<' before anything else, as in "a < b" or "<3", is ordinary text and gets copied.
bool isTagStart(QChar c)
{
    return c.isLetter() || c == QLatin1Char('/') || c == QLatin1Char('!') || c == QLatin1Char('?');
}

bool endsLine(const QString &tag)
{
    // The names are compared as lower case, so callers must lower the tag name first.
    static const QStringList blocks = {
        QStringLiteral("p"),         QStringLiteral("div"),   QStringLiteral("tr"),
        QStringLiteral("li"),        QStringLiteral("h1"),    QStringLiteral("h2"),
        QStringLiteral("h3"),        QStringLiteral("h4"),    QStringLiteral("h5"),
        QStringLiteral("h6"),        QStringLiteral("title"), QStringLiteral("table"),
        QStringLiteral("pre"),       QStringLiteral("ul"),    QStringLiteral("ol"),
        QStringLiteral("dt"),        QStringLiteral("dd"),    QStringLiteral("form"),
        QStringLiteral("blockquote")};
    return blocks.contains(tag);
}

void newLine(QString &out)
{
    // Nested block ends share one break: "</li></ul>" adds a single '\n', and none is added while
    // the output is empty.
    if (!out.isEmpty() && !out.endsWith(QLatin1Char('\n')))
        out += QLatin1Char('\n');
}

// Decodes the reference at text[i] == '&'; returns false if there is none,
// so the '&' stays as it is (as browsers do).
bool decodeReference(const QString &text, qsizetype &i, QString &out)
{
    static const QHash<QString, char32_t> named = {
        {QStringLiteral("amp"), U'&'},       {QStringLiteral("lt"), U'<'},
        {QStringLiteral("gt"), U'>'},        {QStringLiteral("quot"), U'"'},
        {QStringLiteral("apos"), U'\''},     {QStringLiteral("nbsp"), U'\u00a0'},
        {QStringLiteral("copy"), U'\u00a9'}, {QStringLiteral("reg"), U'\u00ae'},
        {QStringLiteral("yen"), U'\u00a5'},  {QStringLiteral("deg"), U'\u00b0'},
        {QStringLiteral("times"), U'\u00d7'}};
    // A reference is at most 12 characters: look no further for its ';', or
    // a page of '&' costs a search to its end at every one.
    qsizetype semi = QStringView(text).mid(i + 1, 12).indexOf(QLatin1Char(';'));
    if (semi < 0)
        return false;
    // The search ran in a view starting at i + 1, so its result is shifted back to an index in
    // text: for "&lt;" at i = 0, 2 becomes 3.
    semi += i + 1;
    const QString name = text.mid(i + 1, semi - i - 1);
    char32_t cp = 0;
    if (name.startsWith(QLatin1Char('#'))) {
        bool ok = false;
        // "&#65;" and "&#x41;" both give 'A'; without digits, as in "&#;", the conversion fails
        // and the text stays.
        const bool hex =
            name.size() > 1 && (name.at(1) == QLatin1Char('x') || name.at(1) == QLatin1Char('X'));
        const uint v = hex ? name.mid(2).toUInt(&ok, 16) : name.mid(1).toUInt(&ok, 10);
        // Zero, surrogates and values past the last code point are no characters. Returning before
        // i or out changes lets the caller copy the '&'.
        if (!ok || v == 0 || v > 0x10ffff || (v >= 0xd800 && v <= 0xdfff))
            return false;
        cp = v;
    } else {
        // Names are case-sensitive: "&LT;" is left as it stands.
        const auto it = named.constFind(name);
        if (it == named.constEnd())
            return false;
        cp = *it;
    }
    out += QString::fromUcs4(&cp, 1);
    i = semi + 1;
    return true;
}

// Skips a tag starting at html[i] == '<'; returns the index after its '>'.
qsizetype skipTag(const QString &html, qsizetype i)
{
    // Null means outside quotes. Inside them a '>' does not end the tag, as in <a title="x > y">.
    QChar quote;
    for (++i; i < html.size(); ++i) {
        const QChar c = html.at(i);
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
        } else if (c == QLatin1Char('>')) {
            return i + 1;
        }
    }
    // A tag that is never closed swallows the rest of the page.
    return html.size();
}

} // namespace

QString htmlText(const QString &source)
{
    QString html = source;
    // The pairs must go first, or each CRLF would turn into two line breaks.
    html.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    html.replace(QLatin1Char('\r'), QLatin1Char('\n'));

    QString out;
    out.reserve(html.size());
    qsizetype i = 0;
    while (i < html.size()) {
        const QChar c = html.at(i);
        if (c == QLatin1Char('&')) {
            // The decoded character goes straight to the output and is not scanned again, so
            // "&lt;b&gt;" shows as "<b>" instead of acting as a tag.
            if (!decodeReference(html, i, out)) {
                out += c;
                ++i;
            }
            continue;
        }
        if (c != QLatin1Char('<') || i + 1 >= html.size() || !isTagStart(html.at(i + 1))) {
            out += c;
            ++i;
            continue;
        }
        // Comments may hold '>' or a lone quote, which would mislead skipTag, so only "-->" ends
        // them.
        if (html.mid(i, 4) == QLatin1String("<!--")) {
            const qsizetype end = html.indexOf(QLatin1String("-->"), i + 4);
            i = end < 0 ? html.size() : end + 3;
            continue;
        }
        const bool closing = html.at(i + 1) == QLatin1Char('/');
        // For "<!DOCTYPE" or "<?xml" the name stays empty, and the tag vanishes without a line
        // break.
        qsizetype n = i + (closing ? 2 : 1);
        QString name;
        while (n < html.size() && (html.at(n).isLetterOrNumber()))
            name += html.at(n++).toLower();
        const qsizetype after = skipTag(html, i);
        const bool selfClosing = after >= 2 && html.at(after - 2) == QLatin1Char('/');
        i = after;
        // Unlike newLine, every br adds a break, so two in a row leave an empty line.
        if (name == QLatin1String("br")) {
            out += QLatin1Char('\n');
        } else if (name == QLatin1String("hr") || (closing && endsLine(name))) {
            newLine(out);
        } else if (!closing && !selfClosing &&
                   (name == QLatin1String("script") || name == QLatin1String("style"))) {
            // Raw text up to the matching end tag.
            const qsizetype end = html.indexOf(QLatin1String("</") + name, i, Qt::CaseInsensitive);
            // A '<' or '&' in the script or style is thus never read as markup; with no end tag,
            // the rest of the page is dropped.
            i = end < 0 ? html.size() : skipTag(html, end);
        }
    }
    return out.trimmed();
}

QString documentText(const QByteArray &body, const QString &contentType)
{
    if (body.isEmpty())
        return {};
    // "Image/JPEG; x=1" becomes "image/jpeg". A missing header gives an empty type, which is
    // handled as HTML.
    const QString type = contentType.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    if (type.startsWith(QLatin1String("image/")) || type.startsWith(QLatin1String("audio/")) ||
        type.startsWith(QLatin1String("video/")))
        return {};

    QString charset;
    for (const QString &param : contentType.split(QLatin1Char(';')).mid(1)) {
        const QString p = param.trimmed();
        if (p.startsWith(QLatin1String("charset="), Qt::CaseInsensitive))
            charset = p.mid(8).remove(QLatin1Char('"')).trimmed();
    }
    // A default decoder is invalid, and so is one for an unknown charset name. Each check below
    // therefore falls through: the header's charset, then what the body itself declares, then
    // UTF-8.
    QStringDecoder decoder;
    if (!charset.isEmpty())
        decoder = QStringDecoder(charset.toLatin1().constData());
    if (!decoder.isValid())
        decoder = QStringDecoder::decoderForHtml(body);
    if (!decoder.isValid())
        decoder = QStringDecoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(body);

    // Plain text keeps its '<', '&', line ends and outer blanks as sent.
    if (type == QLatin1String("text/plain"))
        return text;
    return htmlText(text);
}
