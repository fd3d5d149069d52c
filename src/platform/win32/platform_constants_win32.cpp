#include "platform/native/platform_constants.h"

namespace velk::platform {

std::string defaultInstallBaseRoot()
{
    return "C:/VELK/velk_world";
}

std::string defaultLauncherRoot()
{
    return "C:/VELK/velk_launcher";
}

} // namespace velk::platform
