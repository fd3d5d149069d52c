#pragma once

#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include "app/routes/navigator.h"

class QWidget;

namespace velk {

// Navigation for code that has no screen of its own (login, update and install logic).
class CustomNavigator {
public:
    static CustomNavigator& instance();

    // The root hands over its navigator once; this is the one "navigator key".
    void attach(Navigator* navigator);
    Navigator* navigator() const { return m_navigator; }

    // Puts the named screen in place of the top route. Completes when that screen is removed
    // again, so callers start it and do not wait.
    QCoro::Task<void> replace(QString routeName);
    // Removes every route above the first, then replaces the first with the named screen.
    QCoro::Task<void> popAllAndPush(QString routeName);
    // Whether the top route is the first one; removes nothing.
    QCoro::Task<bool> isCurrentRouteFirst(QWidget* context);
    // Where dialogs of code without a screen open.
    QWidget* getContext() const;

    // Moves to a top-level screen so that exactly that screen remains.
    QCoro::Task<void> moveTo(QString routeName);

private:
    Navigator* requireNavigator() const;

    QPointer<Navigator> m_navigator;
};

} // namespace velk
