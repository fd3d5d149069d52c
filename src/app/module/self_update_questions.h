#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include "app/patch/sync_questions.h"

namespace velk {

// Why the launcher's own update ended without a new launcher, as the player hears it.
enum class SelfUpdateStop {
    systemError,    // what was served cannot be the studio's or cannot be set up
    listFailed,     // the update's list could not be fetched; the detail says why
    downloadFailed, // a file of the new launcher could not be brought into place
    busy,           // another launcher is updating the same folder
};

// What the launcher's own update asks of whoever shows it. The questions about its files are
// those of any sync run.
class SelfUpdateQuestions : public SyncQuestions {
public:
    // A newer launcher is announced: true to update now.
    virtual QCoro::Task<bool> updateNow() = 0;
    // The update stopped; detail is the failure's own text where there is one.
    virtual QCoro::Task<void> stopped(SelfUpdateStop why, QString detail) = 0;
};

} // namespace velk
