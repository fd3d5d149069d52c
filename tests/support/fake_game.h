#pragma once

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include "support/game_arguments.h"

namespace velk::test {

// A copy of the fake game under a name of its own, so that tests running side by side never end
// each other's games. By default its folder's path has blanks and Korean in it.
class FakeGame {
public:
    explicit FakeGame(const QString& name, const QString& subfolder = QStringLiteral("My Games/벨크 월드"))
        : m_name(name)
    {
        const QString folder = m_dir.path() + QLatin1Char('/') + subfolder;
        QDir().mkpath(folder);
        m_path = folder + QLatin1Char('/') + name;
        QFile::copy(QStringLiteral(VELK_FAKE_GAME), m_path);
        QFile::setPermissions(m_path, QFile::permissions(QStringLiteral(VELK_FAKE_GAME)));
    }

    QString name() const { return m_name; }
    QString path() const { return m_path; }
    QString argumentsFile() const
    {
        return QFileInfo(m_path).absolutePath() + QStringLiteral("/fake-game-args.json");
    }

    // What the game was started with, or nullopt while it has not written it.
    std::optional<QStringList> arguments() const { return gameArguments(argumentsFile()); }

private:
    QTemporaryDir m_dir;
    QString m_name;
    QString m_path;
};

} // namespace velk::test
