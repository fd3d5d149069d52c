#include "app/module/login_link.h"

#include <stdexcept>

#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

#include "app/i18n/messages.h"
#include "app/module/auth.h"
#include "app/rest_api/address_rules.h"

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
    LoginLink link{query.queryItemValue(names[0], QUrl::FullyDecoded),
                   query.queryItemValue(names[1], QUrl::FullyDecoded),
                   query.queryItemValue(names[2], QUrl::FullyDecoded)};
    // The access key goes into request headers and the token onto the game's command line: a link
    // that could add a header or an argument of its own is no login link. The environment names
    // the install folder: any web page can hand out a link, so it is one of the known names or
    // the link is refused.
    if (hasControlCharacter(link.accessKey) || !AuthModule::isEnvironment(link.environment) ||
        (!link.token.isEmpty() && !isPlainToken(link.token))) {
        throw std::runtime_error(Messages::text("errorLoginInfo").toStdString());
    }
    return link;
}

bool isPlainToken(const QString& token)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9._~+=-]{1,4096}$"));
    return plain.match(token).hasMatch();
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
