#pragma once
// The text of a loaded page as a browser's document gives it: the markup
// removed, character references decoded, script and style contents dropped,
// line breaks kept (plus one for <br> and at the end of block elements).
// The recorder's search replies are read from this text.

#include <QByteArray>
#include <QString>

// `contentType` is the reply's Content-Type header (may be empty).
QString documentText(const QByteArray &body, const QString &contentType);

// The text of an HTML document already decoded to characters.
QString htmlText(const QString &html);
