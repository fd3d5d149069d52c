#pragma once

#include <functional>

#include <QList>
#include <QPointer>
#include <QWidget>

namespace velk {

// One entry of the navigator's stack: a screen, or a dialog shown above the screens.
class Route : public QObject {
    Q_OBJECT
public:
    enum class Kind { page, dialog };

    Route(QString name, Kind kind, QWidget* widget);

    QString name() const { return m_name; }
    Kind kind() const { return m_kind; }
    QWidget* widget() const { return m_widget; }

signals:
    // The route has left the navigator; its widget goes away right after.
    void removed();

private:
    QString m_name;
    Kind m_kind;
    QPointer<QWidget> m_widget;
};

// The stack of routes inside the window frame. The top route is shown; a dialog leaves the
// route below it visible behind its dimmed barrier.
class Navigator : public QWidget {
    Q_OBJECT
public:
    explicit Navigator(QWidget* parent = nullptr);
    ~Navigator() override;

    void push(Route* route);
    // Puts route in place of the top route, which is removed.
    void replaceTop(Route* route);
    void remove(Route* route);
    // Removes routes from the top until predicate accepts the top route (or none is left).
    void removeUntil(const std::function<bool(const Route*)>& predicate);

    const QList<Route*>& routes() const { return m_routes; }
    Route* top() const { return m_routes.isEmpty() ? nullptr : m_routes.last(); }
    bool isFirst(const Route* route) const { return !m_routes.isEmpty() && m_routes.first() == route; }

    // The navigator that shows widget, or nullptr.
    static Navigator* of(QWidget* widget);
    // Whether screen is the topmost screen of its navigator; dialogs above it leave it current.
    // Unlike visibility, this holds while the launcher window is hidden in the tray.
    static bool isCurrentScreen(const QWidget* screen);

signals:
    void routePushed(velk::Route* route);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void install(Route* route);
    void release(Route* route);
    void updateVisibility();

    QList<Route*> m_routes;
};

} // namespace velk
