#include "app/i18n/messages_all_locales.h"

#include <optional>

namespace velk::i18n {

namespace {

struct LookupState {
    QString currentLocale = QStringLiteral("en_US");
    // Absent until the first catalog has been registered.
    std::optional<QHash<QString, const Catalog*>> registered;
    QString cachedLocale;
    const Catalog* cachedCatalog = nullptr;
};

LookupState& state()
{
    static LookupState s;
    return s;
}

const QHash<QString, const Catalog*>& knownCatalogs()
{
    static const QHash<QString, const Catalog*> catalogs{
        {QStringLiteral("en"), &englishMessages()},
        {QStringLiteral("ko"), &koreanMessages()},
    };
    return catalogs;
}

QString languagePart(const QString& name)
{
    qsizetype end = 0;
    while (end < name.size() && name[end] != QLatin1Char('_') && name[end] != QLatin1Char('-')) {
        ++end;
    }
    return name.left(end).toLower();
}

template <typename Available> std::optional<QString> resolve(const QString& name, Available isAvailable)
{
    for (const QString& candidate : {name, canonicalizedLocale(name), languagePart(name)}) {
        if (isAvailable(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

} // namespace

QString canonicalizedLocale(const QString& name)
{
    qsizetype separator = name.indexOf(QLatin1Char('-'));
    if (separator < 0) {
        separator = name.indexOf(QLatin1Char('_'));
    }
    if (separator < 0) {
        return name;
    }
    QString country = name.mid(separator + 1);
    if (country.size() < 4) {
        country = country.toUpper();
    }
    return name.left(separator) + QLatin1Char('_') + country;
}

QCoro::Task<bool> initializeMessages(const QString& name)
{
    const auto resolved = resolve(name, [](const QString& c) { return knownCatalogs().contains(c); });
    if (!resolved) {
        co_return false;
    }
    LookupState& s = state();
    if (!s.registered) {
        s.registered.emplace();
    }
    s.registered->insert(*resolved, knownCatalogs().value(*resolved));
    s.cachedCatalog = nullptr;
    co_return true;
}

QString currentLocale()
{
    return state().currentLocale;
}

void setCurrentLocale(const QString& name)
{
    state().currentLocale = name;
}

QString lookup(const QString& key, const QString& defaultText, const QStringList& args)
{
    LookupState& s = state();
    if (!s.registered) {
        return defaultText;
    }
    if (s.currentLocale != s.cachedLocale || !s.cachedCatalog) {
        const auto resolved =
            resolve(s.currentLocale, [&s](const QString& c) { return s.registered->contains(c); });
        s.cachedLocale = s.currentLocale;
        s.cachedCatalog = resolved ? s.registered->value(*resolved) : nullptr;
    }
    if (!s.cachedCatalog) {
        return defaultText;
    }
    const auto entry = s.cachedCatalog->constFind(key);
    if (entry == s.cachedCatalog->constEnd()) {
        return defaultText;
    }
    return render(*entry, args);
}

QString render(const MessageEntry& entry, const QStringList& args)
{
    if (const auto* text = std::get_if<QString>(&entry)) {
        return *text;
    }
    return std::get<MessageFunction>(entry)(args);
}

void resetMessages()
{
    state() = LookupState{};
}

} // namespace velk::i18n
