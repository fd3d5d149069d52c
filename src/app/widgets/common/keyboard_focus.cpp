#include "app/widgets/common/keyboard_focus.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QObject>
#include <QPointer>
#include <QScopedValueRollback>
#include <QWidget>

namespace velk::keyboardFocus {

namespace {

// Sees every input event before its receiver does. A key moves the focus while its press is
// handled, so "a key is down" is enough to tell the keyboard's moves from the ones Qt makes.
class InputWatch : public QObject {
public:
    bool keyDown = false;
    // The last press was a key's, not the pointer's (a key's release does not change it).
    bool lastPressWasKey = false;
    bool givingBack = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress:
            keyDown = true;
            lastPressWasKey = true;
            break;
        case QEvent::KeyRelease:
            keyDown = false;
            break;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::TouchBegin:
        case QEvent::Wheel:
            keyDown = false;
            lastPressWasKey = false;
            break;
        default:
            break;
        }
        return false;
    }
};

InputWatch* watch()
{
    static QPointer<InputWatch> instance;
    if (!instance) {
        instance = new InputWatch;
        instance->setParent(QCoreApplication::instance());
        QCoreApplication::instance()->installEventFilter(instance);
    }
    return instance;
}

} // namespace

void track()
{
    watch();
}

bool fromKeyboard(const QFocusEvent* event)
{
    const bool tabbed = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    return tabbed && (watch()->keyDown || watch()->givingBack);
}

void giveBack(QWidget* widget)
{
    InputWatch* input = watch();
    if (!input->lastPressWasKey) {
        widget->setFocus(Qt::OtherFocusReason);
        return;
    }
    const QScopedValueRollback giving(input->givingBack, true);
    widget->setFocus(Qt::TabFocusReason);
}

} // namespace velk::keyboardFocus
