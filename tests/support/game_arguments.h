#pragma once

#include <optional>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>

namespace velk::test {

// What the fake game was started with, from the file it writes beside itself; nullopt while it
// has not written it.
inline std::optional<QStringList> gameArguments(const QString& argumentsFile)
{
    QFile file(argumentsFile);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    QStringList list;
    for (const QJsonValue& value : QJsonDocument::fromJson(file.readAll()).array()) {
        list.append(value.toString());
    }
    return list;
}

} // namespace velk::test
