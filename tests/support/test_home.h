#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace velk::test {

// A throw-away home for one test program: settings, logs, desktop entries and mimeapps.list land here
// instead of in the person's own.
class TestHome {
public:
    TestHome()
    {
        qputenv("HOME", m_dir.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (m_dir.path() + QStringLiteral("/.config")).toUtf8());
        qputenv("XDG_DATA_HOME", (m_dir.path() + QStringLiteral("/.local/share")).toUtf8());
        qputenv("XDG_STATE_HOME", stateHome().toUtf8());
    }
    QString path() const { return m_dir.path(); }
    QString configHome() const { return m_dir.path() + QStringLiteral("/.config"); }
    QString dataHome() const { return m_dir.path() + QStringLiteral("/.local/share"); }
    QString stateHome() const { return m_dir.path() + QStringLiteral("/.local/state"); }

private:
    QTemporaryDir m_dir;
};

} // namespace velk::test
