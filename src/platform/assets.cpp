#include "platform/assets.h"

#include <QCoreApplication>

namespace velk::assets {

QString root()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/data");
}

QString path(const QString& name)
{
    return root() + QLatin1Char('/') + name;
}

} // namespace velk::assets
