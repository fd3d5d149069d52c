#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include "app/widgets/common/custom_dialog.h"

namespace velk {
class Navigator;
class Route;
} // namespace velk

namespace velk::test {

// Answers the launcher's dialogs the way a player would: by pressing confirm or cancel, or by
// clicking beside the dialog. Records what each dialog said.
class DialogAnswerer : public QObject {
    Q_OBJECT
public:
    enum class Answer { confirm, cancel, clickOutside };

    explicit DialogAnswerer(Navigator* navigator);

    // The answer for the next dialog that opens. Dialogs without a queued answer stay open.
    void answerNext(Answer answer);
    // Answers the dialog that is open now (the topmost).
    void answerOpen(Answer answer);

    // The message of every dialog seen so far; an absent message is recorded as "".
    const QStringList& messages() const { return m_messages; }
    const QList<DialogRequest>& requests() const { return m_requests; }
    DialogView* openDialog() const;

    static void answer(DialogView* view, Answer answer);

private:
    void onRoutePushed(Route* route);

    QPointer<Navigator> m_navigator;
    QList<Answer> m_queue;
    QStringList m_messages;
    QList<DialogRequest> m_requests;
};

} // namespace velk::test
