#pragma once

#include <QString>

namespace velk {

// The scheme of the links that the web login hands back to the launcher.
inline constexpr char kUrlScheme[] = "velklauncher";

// Points the launcher's URL scheme at executable; throws std::runtime_error when the registration
// cannot be written.
void pointUrlSchemeAt(const QString& executable);

} // namespace velk
