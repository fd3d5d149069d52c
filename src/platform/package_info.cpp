#include "platform/package_info.h"

#include <QCoreApplication>

namespace velk {

PackageInfo PackageInfo::fromProductVersion(const QString& productName, const QString& productVersion)
{
    const QStringList pieces = productVersion.split(QLatin1Char('+'));
    return PackageInfo{productName, pieces.value(0), pieces.value(1)};
}

PackageInfo PackageInfo::current()
{
    return fromProductVersion(QCoreApplication::applicationName(), QCoreApplication::applicationVersion());
}

QString PackageInfo::windowTitle() const
{
    return productName + QLatin1Char(' ') + version + QLatin1Char('+') + buildNumber;
}

} // namespace velk
