#pragma once

#include <optional>

#include <QString>

#include "app/patch/sync_questions.h"

namespace velk {

// The launcher's answers to a sync run: its dialogs, on the navigator's current screen, and the
// error-report service for what went wrong.
class SyncDialogs : public SyncQuestions {
public:
    QCoro::Task<void> paused() override;
    QCoro::Task<bool> goOnAfterFailure(EntryFailure failure) override;
    void report(QString text) override;

    // "Close <program> (process N), which is using <file>" when a file operation on path failed
    // because another program holds the file and the system tells which; nothing otherwise.
    static std::optional<QString> heldBy(const QString& path, int errorNumber);
};

} // namespace velk
