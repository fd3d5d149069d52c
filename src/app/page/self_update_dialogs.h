#pragma once

#include "app/module/self_update_questions.h"
#include "app/module/sync_dialogs.h"

namespace velk {

// The launcher's answers to its own update: its dialogs, on the navigator's current screen.
class SelfUpdateDialogs : public SelfUpdateQuestions {
public:
    QCoro::Task<void> paused() override { return m_files.paused(); }
    QCoro::Task<bool> goOnAfterFailure(EntryFailure failure) override
    {
        return m_files.goOnAfterFailure(std::move(failure));
    }
    void report(QString text) override { m_files.report(std::move(text)); }
    QCoro::Task<bool> updateNow() override;
    QCoro::Task<void> stopped(SelfUpdateStop why, QString detail) override;

private:
    SyncDialogs m_files;
};

} // namespace velk
