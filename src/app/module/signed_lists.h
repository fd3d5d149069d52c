#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QDateTime>
#include <QString>

#include <qcoro/qcorotask.h>

#include "app/patch/list_signature.h"

namespace velk {

class CancelToken;

// The signed patch lists a launcher takes: its own update's and the game client's, each kept apart
// per environment, since each moves on its own.
enum class SignedListKind { launcher, client };

// Takes a signed list only as the studio published it and never older than one taken before:
// judges it against the build's key and what the settings keep of the same list of the same
// environment, and keeps the new sequence (and a key that statements moved it to) once it is taken.
class SignedLists {
public:
    // Why the list fetched from `listUrl` is refused, with a log line; nothing is kept then. Absent
    // when it was taken. Only for builds with the studio's key.
    static QCoro::Task<std::optional<QString>> check(QString listUrl, PatchList list, SignedListKind kind,
                                                     std::shared_ptr<CancelToken> cancelToken);

    // What the settings keep of that list: nothing before the first one was taken.
    static QCoro::Task<std::optional<AcceptedList>> accepted(QString environment, SignedListKind kind);
    static QString settingKey(const QString& environment, SignedListKind kind);

    // The clock a list's expiry is compared with; an empty function is the system's. For tests.
    static void useClock(std::function<QDateTime()> clock);
};

} // namespace velk
