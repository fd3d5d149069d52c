#include "app/module/login_link.h"

#include <stdexcept>

#include <QUrl>
#include <QUrlQuery>

#include "app/i18n/messages.h"

namespace velk {

bool LoginLink::isLoginLink(const QString& text)
{
    return text.contains(QLatin1String("auth"));
}

LoginLink LoginLink::parse(const QString& text)
{
    const QUrlQuery query(QUrl(text).query(QUrl::FullyEncoded));
    const QStringList names{QStringLiteral("token"), QStringLiteral("accessKey"), QStringLiteral("env")};
    for (const QString& name : names) {
        if (!query.hasQueryItem(name)) {
            throw std::runtime_error(Messages::text("errorLoginInfo").toStdString());
        }
    }
    return LoginLink{query.queryItemValue(names[0], QUrl::FullyDecoded),
                     query.queryItemValue(names[1], QUrl::FullyDecoded),
                     query.queryItemValue(names[2], QUrl::FullyDecoded)};
}

QString LoginLink::queryForReport(const QString& text)
{
    QStringList items;
    for (const auto& [name, value] :
         QUrlQuery(QUrl(text).query(QUrl::FullyEncoded)).queryItems(QUrl::FullyDecoded)) {
        const bool secret = name == QLatin1String("token") || name == QLatin1String("accessKey");
        items.append(name + QStringLiteral(": ") + (secret ? QString() : value));
    }
    return QLatin1Char('{') + items.join(QStringLiteral(", ")) + QLatin1Char('}');
}

QString updateProgressText(int total, int done)
{
    const double percent = total > 0 ? 100.0 * done / total : 100.0;
    return QString::number(percent, 'f', 1);
}

} // namespace velk
