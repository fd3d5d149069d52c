#pragma once

#include <variant>

#include <QHash>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

namespace velk::i18n {

using MessageFunction = QString (*)(const QStringList& args);
// A message is either a fixed text or built from its arguments.
using MessageEntry = std::variant<QString, MessageFunction>;
using Catalog = QHash<QString, MessageEntry>;

// The text of an entry: the fixed text, or the one built from args.
QString render(const MessageEntry& entry, const QStringList& args);

const Catalog& englishMessages();
const Catalog& koreanMessages();

// "en-us" -> "en_US": the language part unchanged, a short country part upper-cased.
QString canonicalizedLocale(const QString& name);

// Registers the catalog that name resolves to (itself, its canonical form or its language part).
// False when no catalog fits; nothing changes then.
QCoro::Task<bool> initializeMessages(const QString& name);

// The language the lookups use, "en_US" until a language has been loaded.
QString currentLocale();
void setCurrentLocale(const QString& name);

// The text of key in the current language, or defaultText when no catalog for that language has
// been registered or the catalog lacks the key.
QString lookup(const QString& key, const QString& defaultText, const QStringList& args = {});

// Forgets every registered catalog and the current language, as at process start. For tests.
void resetMessages();

} // namespace velk::i18n
