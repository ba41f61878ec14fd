#pragma once
// The rules of HTTP the station page keeps, as plain functions of header
// texts: byte ranges, conditional requests, validators, gzip and the Host
// a request names. The server applies them; the tests read them whole.

#include <QByteArray>
#include <QDateTime>
#include <QStringList>
#include <optional>

namespace http_rules {

// What a Range header asks of a file of `size` bytes. Anything but one
// well-formed byte range is read as no range at all (the whole file, 200),
// as several ranges would multiply one small request into a large reply.
struct Range {
    enum Kind { Whole, Part, Unsatisfiable } kind = Whole;
    quint64 first = 0, length = 0;
};
Range rangeOf(const QByteArray &header, quint64 size);

// "Sat, 19 Dec 2026 02:41:10 GMT", and back (invalid for anything else).
QByteArray httpDate(const QDateTime &at);
QDateTime parseHttpDate(const QByteArray &text);

// A file's validator from its size and modification time, as nginx makes it.
QByteArray etagOf(quint64 size, const QDateTime &modified);

// Whether a GET or HEAD with these headers may be answered 304 Not Modified:
// If-None-Match when given (weak comparison), else If-Modified-Since.
bool notModified(const QByteArray &ifNoneMatch, const QByteArray &ifModifiedSince,
                 const QByteArray &etag, const QDateTime &modified);

// Whether If-Range lets a range apply (no If-Range, or the same validator).
bool rangeApplies(const QByteArray &ifRange, const QByteArray &etag, const QDateTime &modified);

// Whether Accept-Encoding takes gzip (at a quality above 0).
bool acceptsGzip(const QByteArray &acceptEncoding);
// `bytes` as a gzip member; empty if zlib fails.
QByteArray gzip(const QByteArray &bytes);

// Whether the Host header names this station: its bind address, "localhost",
// the machine's host name or one of `names`; with a wildcard bind, any IP
// address too (a DNS-rebinding page can only name a host by a DNS name).
// No Host at all passes: only an HTTP/1.0 client sends none.
bool hostAllowed(const QByteArray &host, const QString &bind, const QString &machineName,
                 const QStringList &names);

} // namespace http_rules
