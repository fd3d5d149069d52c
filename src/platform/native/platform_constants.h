#pragma once

#include <string>

// What differs between the platforms the launcher runs on, in one place.
namespace velk::platform {

// Appended to program names: ".exe" on Windows, nothing here.
inline constexpr char kExecutableSuffix[] = "";
inline constexpr char kLauncherExecutable[] = "velk_launcher";
inline constexpr char kGameExecutable[] = "ZodaZudaz";
// The desktop shortcut's file name.
inline constexpr char kShortcutFileName[] = "velk_launcher.desktop";
// What a bare drive root looks like.
inline constexpr char kBareDriveRoot[] = "/";
// Fixed for every build and version: the instance check looks for windows of this class.
inline constexpr char kWindowClassName[] = "VELK_LAUNCHER_WINDOW";

// The default folders below the user's home: ~/VELK/velk_world and ~/VELK/velk_launcher.
std::string defaultInstallBaseRoot();
std::string defaultLauncherRoot();

} // namespace velk::platform
