#include "app/widgets/common/keyboard_focus.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QObject>
#include <QPointer>

namespace velk::keyboardFocus {

namespace {

// Sees every input event before its receiver does. A key moves the focus while its press is
// handled, so "a key is down" is enough to tell the keyboard's moves from the ones Qt makes.
class InputWatch : public QObject {
public:
    bool keyDown = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress:
            keyDown = true;
            break;
        case QEvent::KeyRelease:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::TouchBegin:
        case QEvent::Wheel:
            keyDown = false;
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
    return tabbed && watch()->keyDown;
}

} // namespace velk::keyboardFocus
