#pragma once

#include <functional>

#include <QHash>
#include <QString>

class QWidget;

namespace velk {

using ScreenFactory = std::function<QWidget*()>;

// Route name -> screen. Every route the launcher knows.
const QHash<QString, ScreenFactory>& customRoutes();

inline constexpr char initRoute[] = "/";

} // namespace velk
