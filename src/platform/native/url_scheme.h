#pragma once

#include <string>

namespace velk::native {

// Makes the system start `executablePath` with the link as its one argument whenever a link of
// `scheme` is opened. Repeated at every start, so the registration always names the launcher
// that ran last. Throws std::runtime_error when the registration cannot be written.
void registerUrlScheme(const std::string& scheme, const std::string& displayName,
                       const std::string& executablePath);

} // namespace velk::native
