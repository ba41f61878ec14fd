#pragma once
// Readable QString and QByteArray values in GoogleTest failure messages.

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <ostream>

inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

inline void PrintTo(const QByteArray &b, std::ostream *os)
{
    *os << '"' << b.toStdString() << '"';
}

inline void PrintTo(const QTime &t, std::ostream *os)
{
    *os << t.toString("HH:mm:ss.zzz").toStdString();
}
