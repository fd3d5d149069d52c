#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

namespace velk {

// A language as the UI asks for it: a language code and, optionally, a country code.
struct Locale {
    QString languageCode;
    QString countryCode;
};

// Loading a language registers its catalog and makes it the current language. The object itself
// carries nothing: the texts are reached through Messages.
class AppLocalizations {
public:
    static QCoro::Task<AppLocalizations> load(Locale locale);
};

// What the root hands to the UI for its own texts.
class AppLocalizationDelegate {
public:
    bool isSupported(const Locale& locale) const;
    QCoro::Task<AppLocalizations> load(const Locale& locale) const { return AppLocalizations::load(locale); }
    bool shouldReload(const AppLocalizationDelegate&) const { return false; }
};

} // namespace velk
