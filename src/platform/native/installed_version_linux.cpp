#include "platform/native/installed_version.h"

namespace velk::native {

// A Linux launcher is installed by unpacking it, or by the system's package manager, which keeps
// its own record of the version: there is no entry of ours to update.
bool updateInstalledVersion(const std::string&, const std::string&)
{
    return false;
}

} // namespace velk::native
