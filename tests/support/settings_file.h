#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

namespace velk::test {

// The install folder a player chose at an earlier start, written into a launcher's settings file
// beside what the file holds already, so that the launcher asks no folder question.
inline bool setDownloadPath(const QString& settingsFile, const QString& path)
{
    QFile file(settingsFile);
    QJsonObject settings;
    if (file.open(QIODevice::ReadOnly)) {
        settings = QJsonDocument::fromJson(file.readAll()).object();
        file.close();
    }
    settings.insert(QStringLiteral("velkapp.string_download_path"), path);
    return QDir().mkpath(QFileInfo(settingsFile).absolutePath()) &&
           file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(QJsonDocument(settings).toJson()) > 0;
}

} // namespace velk::test
