#pragma once

#include <optional>

#include <QString>

#include <qcoro/qcorotask.h>

namespace velk {

// A file entry that could not be brought into place.
struct EntryFailure {
    // "<relative path>: <what failed>", control characters escaped: what a report carries.
    QString text;
    // errno when a file operation failed ("errno = 5": the file is locked, for example).
    std::optional<int> errorNumber;
    // The file the entry goes to, for asking the system which program holds it.
    QString path;
    // The bytes that arrived are not those the list's content hash names.
    bool contentMismatch = false;
};

// What a sync run asks of whoever started it. The engine never decides what a person sees: the
// launcher answers with its dialogs, velk-patch from its flags, tests from a script.
class SyncQuestions {
public:
    virtual ~SyncQuestions() = default;

    // The run was paused through its cancel token and ends now.
    virtual QCoro::Task<void> paused() = 0;
    // A file failed. True: go on, and the list is run again; false: stop here.
    virtual QCoro::Task<bool> goOnAfterFailure(EntryFailure failure) = 0;
    // Something the studio should hear of that neither stops the entry nor concerns the player (a
    // date that cannot be set on a file that did arrive).
    virtual void report(QString text) = 0;
};

} // namespace velk
