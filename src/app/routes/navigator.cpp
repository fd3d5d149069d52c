#include "app/routes/navigator.h"

#include <QResizeEvent>

namespace velk {

Route::Route(QString name, Kind kind, QWidget* widget)
    : m_name(std::move(name))
    , m_kind(kind)
    , m_widget(widget)
{
}

Navigator::Navigator(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
}

Navigator::~Navigator()
{
    // Tell whoever waits on a route that it is gone; the widgets go with the navigator.
    const QList<Route*> routes = std::exchange(m_routes, {});
    for (Route* route : routes) {
        emit route->removed();
        delete route;
    }
}

void Navigator::install(Route* route)
{
    route->setParent(this);
    if (QWidget* widget = route->widget()) {
        widget->setParent(this);
        widget->setGeometry(rect());
        widget->show();
        widget->raise();
    }
}

void Navigator::release(Route* route)
{
    m_routes.removeOne(route);
    if (QWidget* widget = route->widget()) {
        widget->hide();
        widget->deleteLater();
    }
    updateVisibility();
    emit route->removed();
    // Whoever awaits removed() is resumed through a queued call on the route itself. A flush of
    // deferred deletions in between (QTest::qWait does one) would delete the route first and drop
    // that call, leaving the waiter suspended for good; the deletion is queued behind it instead.
    QMetaObject::invokeMethod(route, &QObject::deleteLater, Qt::QueuedConnection);
}

void Navigator::push(Route* route)
{
    m_routes.append(route);
    install(route);
    updateVisibility();
    emit routePushed(route);
}

void Navigator::replaceTop(Route* route)
{
    Route* previous = top();
    m_routes.append(route);
    install(route);
    if (previous) {
        release(previous);
    } else {
        updateVisibility();
    }
    emit routePushed(route);
}

void Navigator::remove(Route* route)
{
    if (m_routes.contains(route)) {
        release(route);
    }
}

void Navigator::removeUntil(const std::function<bool(const Route*)>& predicate)
{
    // Re-read the top each time: whoever waited on a removed route may push or remove routes.
    while (Route* current = top()) {
        if (predicate(current)) {
            return;
        }
        release(current);
    }
}

Navigator* Navigator::of(QWidget* widget)
{
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        if (auto* navigator = qobject_cast<Navigator*>(w)) {
            return navigator;
        }
    }
    return nullptr;
}

bool Navigator::isCurrentScreen(const QWidget* screen)
{
    const auto* navigator = screen ? qobject_cast<const Navigator*>(screen->parentWidget()) : nullptr;
    if (!navigator) {
        return false;
    }
    for (auto it = navigator->m_routes.crbegin(); it != navigator->m_routes.crend(); ++it) {
        if ((*it)->kind() == Route::Kind::page) {
            return (*it)->widget() == screen;
        }
    }
    return false;
}

void Navigator::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    for (Route* route : std::as_const(m_routes)) {
        if (QWidget* widget = route->widget()) {
            widget->setGeometry(rect());
        }
    }
}

void Navigator::updateVisibility()
{
    // Everything from the topmost screen up is visible; the screens below it are covered anyway.
    bool covered = false;
    for (auto it = m_routes.crbegin(); it != m_routes.crend(); ++it) {
        if (QWidget* widget = (*it)->widget()) {
            widget->setVisible(!covered);
        }
        if ((*it)->kind() == Route::Kind::page) {
            covered = true;
        }
    }
}

} // namespace velk
