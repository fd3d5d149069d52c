/*
 * The default folders are fixed VELK paths below the user's home, or below /tmp when HOME is
 * unset, empty or relative.
 */
#include "platform/native/platform_constants.h"

#include <cstdlib>

namespace velk::platform {

namespace {
std::string home()
{
    const char* value = std::getenv("HOME");
    return value && value[0] == '/' ? std::string(value) : std::string("/tmp");
}
} // namespace

std::string defaultInstallBaseRoot()
{
    return home() + "/VELK/velk_world";
}

std::string defaultLauncherRoot()
{
    return home() + "/VELK/velk_launcher";
}

} // namespace velk::platform
