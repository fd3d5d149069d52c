#include "app/routes/custom_navigator.h"

#include <stdexcept>

#include <qcoro/qcorosignal.h>

#include "app/routes/custom_router.h"
#include "app/routes/navigator.h"
#include "platform/task.h"

namespace velk {

CustomNavigator& CustomNavigator::instance()
{
    static CustomNavigator navigator;
    return navigator;
}

void CustomNavigator::attach(Navigator* navigator)
{
    m_navigator = navigator;
}

Navigator* CustomNavigator::requireNavigator() const
{
    if (!m_navigator) {
        throw std::logic_error("navigation before the application root exists");
    }
    return m_navigator;
}

QCoro::Task<void> CustomNavigator::replace(QString routeName)
{
    Navigator* navigator = requireNavigator();
    const auto factory = customRoutes().constFind(routeName);
    if (factory == customRoutes().constEnd()) {
        throw std::invalid_argument("unknown route " + routeName.toStdString());
    }
    auto* route = new Route(routeName, Route::Kind::page, (*factory)());
    // Subscribe before the route can go away, then hand it over.
    auto removed = qCoro(route, &Route::removed);
    navigator->replaceTop(route);
    co_await std::move(removed);
}

QCoro::Task<void> CustomNavigator::popAllAndPush(QString routeName)
{
    Navigator* navigator = requireNavigator();
    navigator->removeUntil([navigator](const Route* route) { return navigator->isFirst(route); });
    co_await replace(std::move(routeName));
}

QCoro::Task<bool> CustomNavigator::isCurrentRouteFirst(QWidget* context)
{
    Navigator* navigator = context ? Navigator::of(context) : nullptr;
    if (!navigator) {
        navigator = requireNavigator();
    }
    bool first = false;
    navigator->removeUntil([&](const Route* route) {
        first = navigator->isFirst(route);
        return true;
    });
    co_return first;
}

QWidget* CustomNavigator::getContext() const
{
    return m_navigator;
}

QCoro::Task<void> CustomNavigator::moveTo(QString routeName)
{
    if (co_await isCurrentRouteFirst(getContext())) {
        startTask(replace(routeName), QStringLiteral("showing ") + routeName);
    } else {
        startTask(popAllAndPush(routeName), QStringLiteral("showing ") + routeName);
    }
}

} // namespace velk
