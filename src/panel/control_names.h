#pragma once
// Naming the panel's controls the way tests and screenshots find them
// ("Text1(0)", "Frame3(1)").

#include <QString>

namespace panel_controls {

template <typename W> W *named(W *widget, const QString &name)
{
    widget->setObjectName(name);
    return widget;
}

// A control of an array: its name with the index in parentheses.
inline QString indexed(const char *name, int index)
{
    return QStringLiteral("%1(%2)").arg(QLatin1String(name)).arg(index);
}

} // namespace panel_controls
