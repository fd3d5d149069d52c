#pragma once

#include <string>

// What differs between the platforms the launcher runs on, in one place.
namespace velk::platform {

#ifdef _WIN32
// Appended to program names.
inline constexpr char kExecutableSuffix[] = ".exe";
inline constexpr char kLauncherExecutable[] = "velk_launcher";
inline constexpr char kGameExecutable[] = "ZodaZudaz";
// The desktop shortcut's file name.
inline constexpr char kShortcutFileName[] = "velk_launcher.lnk";
// What a bare drive root looks like (any letter; this is the system drive's).
inline constexpr char kBareDriveRoot[] = "C:/";
#else
// Appended to program names: ".exe" on Windows, nothing here.
inline constexpr char kExecutableSuffix[] = "";
inline constexpr char kLauncherExecutable[] = "velk_launcher";
inline constexpr char kGameExecutable[] = "ZodaZudaz";
// The desktop shortcut's file name.
inline constexpr char kShortcutFileName[] = "velk_launcher.desktop";
// What a bare drive root looks like.
inline constexpr char kBareDriveRoot[] = "/";
#endif
// Fixed for every build and version: the instance check looks for windows of this class.
inline constexpr char kWindowClassName[] = "VELK_LAUNCHER_WINDOW";

// The default folders: below the user's home here (~/VELK/velk_world, ~/VELK/velk_launcher), on the
// system drive on Windows (C:/VELK/velk_world, C:/VELK/velk_launcher).
std::string defaultInstallBaseRoot();
std::string defaultLauncherRoot();

} // namespace velk::platform
