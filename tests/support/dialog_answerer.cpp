#include "support/dialog_answerer.h"

#include <QTest>
#include <QTimer>

#include "app/routes/navigator.h"

namespace velk::test {

DialogAnswerer::DialogAnswerer(Navigator* navigator)
    : m_navigator(navigator)
{
    connect(navigator, &Navigator::routePushed, this, &DialogAnswerer::onRoutePushed);
}

void DialogAnswerer::answerNext(Answer answer)
{
    m_queue.append(answer);
}

DialogView* DialogAnswerer::openDialog() const
{
    if (!m_navigator || !m_navigator->top()) {
        return nullptr;
    }
    return qobject_cast<DialogView*>(m_navigator->top()->widget());
}

void DialogAnswerer::answerOpen(Answer answer)
{
    DialogView* view = openDialog();
    QVERIFY2(view, "no dialog is open");
    DialogAnswerer::answer(view, answer);
}

void DialogAnswerer::answer(DialogView* view, Answer answer)
{
    switch (answer) {
    case Answer::confirm:
        QTest::mouseClick(view->confirmButton(), Qt::LeftButton);
        break;
    case Answer::cancel:
        QVERIFY2(view->cancelButton(), "the dialog has no cancel button");
        QTest::mouseClick(view->cancelButton(), Qt::LeftButton);
        break;
    case Answer::clickOutside:
        // The top left corner of the barrier is always beside the dialog box.
        QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(2, 2));
        break;
    }
}

void DialogAnswerer::onRoutePushed(Route* route)
{
    auto* view = qobject_cast<DialogView*>(route->widget());
    if (!view) {
        return;
    }
    m_messages.append(view->request().message.value_or(QString()));
    m_requests.append(view->request());
    if (m_queue.isEmpty()) {
        return;
    }
    const Answer next = m_queue.takeFirst();
    // Once the caller waits for the dialog and the window has laid it out.
    QTimer::singleShot(0, view, [view, next] { answer(view, next); });
}

} // namespace velk::test
