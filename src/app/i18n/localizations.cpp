#include "app/i18n/localizations.h"

#include <QHash>

#include "app/i18n/messages_all_locales.h"

namespace velk {

namespace {
// Retired language codes that still reach us from older systems, mapped to their current ones.
QString normalizedLanguage(const QString& code)
{
    static const QHash<QString, QString> retired{
        {QStringLiteral("in"), QStringLiteral("id")}, {QStringLiteral("iw"), QStringLiteral("he")},
        {QStringLiteral("ji"), QStringLiteral("yi")}, {QStringLiteral("jw"), QStringLiteral("jv")},
        {QStringLiteral("mo"), QStringLiteral("ro")}, {QStringLiteral("tl"), QStringLiteral("fil")},
    };
    return retired.value(code, code);
}
} // namespace

QCoro::Task<AppLocalizations> AppLocalizations::load(Locale locale)
{
    const QString name = i18n::canonicalizedLocale(
        locale.countryCode.isEmpty() ? locale.languageCode
                                     : locale.languageCode + QLatin1Char('_') + locale.countryCode);
    co_await i18n::initializeMessages(name);
    i18n::setCurrentLocale(name);
    co_return AppLocalizations{};
}

bool AppLocalizationDelegate::isSupported(const Locale& locale) const
{
    const QString language = normalizedLanguage(locale.languageCode);
    return language == QLatin1String("en") || language == QLatin1String("ko");
}

} // namespace velk
