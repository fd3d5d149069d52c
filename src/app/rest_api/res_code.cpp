#include "app/rest_api/res_code.h"

#include <QJsonValue>
#include <QString>

namespace velk {

ResCode resCodeOf(const QJsonObject& body)
{
    const QString code = body.value(QStringLiteral("resCode")).toString();
    if (code == QLatin1String("S01")) {
        return ResCode::success;
    }
    if (code == QLatin1String("E01") || code == QLatin1String("FL1") || code == QLatin1String("F01")) {
        return ResCode::sessionExpired;
    }
    return ResCode::other;
}

} // namespace velk
