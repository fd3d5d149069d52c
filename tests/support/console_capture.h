#pragma once

#include <QStringList>

#include "platform/console.h"

namespace velk::test {

// Collects the console lines written while it lives.
class ConsoleCapture {
public:
    ConsoleCapture()
    {
        console::setSink([this](const QString& line) { m_lines.append(line); });
    }
    ~ConsoleCapture() { console::setSink({}); }
    const QStringList& lines() const { return m_lines; }

private:
    QStringList m_lines;
};

} // namespace velk::test
