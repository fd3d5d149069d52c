#include <gtest/gtest.h>

#include "platform/native/drives.h"
#include "platform/native/installed_version.h"
#include "platform/native/url_scheme.h"
#include "platform/win32/known_folders.h"
#include "platform/win32/text.h"
#include "platform/win32/url_scheme_win32.h"
#include "win32_test_support.h"

using namespace velk;

namespace {

const std::wstring kSchemeKey = L"Software\\Classes\\velklauncher";

// A text value as stored: its type and its data.
std::optional<std::pair<DWORD, std::wstring>> readValue(const std::wstring& key, const wchar_t* name)
{
    DWORD type = 0;
    DWORD size = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_ANY | RRF_NOEXPAND, &type, nullptr,
                     &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    std::wstring data(size / sizeof(wchar_t), L'\0');
    RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_ANY | RRF_NOEXPAND, &type, data.data(), &size);
    data.resize(wcsnlen(data.c_str(), data.size()));
    return std::pair(type, data);
}

std::pair<DWORD, std::wstring> text(const std::wstring& data)
{
    return {REG_SZ, data};
}

} // namespace

// Per-user registration under HKEY_CURRENT_USER\Software\Classes. On Windows HKEY_CLASSES_ROOT shows
// these merged with the machine's classes; Wine does not merge them, so the values are read back
// where they are written.
TEST(UrlScheme, RegistrationWritesTheTwoValuesEveryStart)
{
    RegDeleteTreeW(HKEY_CURRENT_USER, kSchemeKey.c_str());
    // The scheme's display name, set by someone else, stays as it is.
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kSchemeKey.c_str(), nullptr, REG_SZ, L"keep me", 16),
              ERROR_SUCCESS);

    for (const std::string exe : {"C:\\VELK\\velk_launcher\\1.0.0\\velk_launcher.exe",
                                  "C:\\VELK\\\xeb\x9f\xb0\xec\xb2\x98 1.0.1\\velk_launcher.exe"}) {
        native::registerUrlScheme("velklauncher", "VELK World Launcher", exe);
        EXPECT_EQ(readValue(kSchemeKey, L"URL Protocol"), text(L""));
        EXPECT_EQ(readValue(kSchemeKey + L"\\shell\\open\\command", nullptr),
                  text(L"\"" + win32::ToUtf16(exe) + L"\" \"%1\""));
    }
    EXPECT_EQ(readValue(kSchemeKey, nullptr), text(L"keep me"));
    RegDeleteTreeW(HKEY_CURRENT_USER, kSchemeKey.c_str());
}

TEST(UrlScheme, UpdatePointsTheCommandAtTheNewVersionFolder)
{
    RegDeleteTreeW(HKEY_CURRENT_USER, kSchemeKey.c_str());
    EXPECT_FALSE(win32::RewriteUrlSchemeCommand("velklauncher", "C:/VELK/velk_launcher/1.2.1"));

    native::registerUrlScheme("velklauncher", "VELK World Launcher", "C:\\old\\velk_launcher.exe");
    EXPECT_TRUE(win32::RewriteUrlSchemeCommand("velklauncher", "C:/VELK/velk_launcher/1.2.1"));
    EXPECT_EQ(readValue(kSchemeKey + L"\\shell\\open\\command", nullptr),
              text(L"\"C:\\VELK\\velk_launcher\\1.2.1\\velk_launcher.exe\" \"%1\""));
    RegDeleteTreeW(HKEY_CURRENT_USER, kSchemeKey.c_str());
}

// The installed programs' entry follows a launcher that updated itself, and only the one of the
// root the installer placed; without an entry nothing is made up.
TEST(InstalledVersion, FollowsTheLauncherOfItsOwnRoot)
{
    const std::wstring key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\velk_launcher";
    RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
    EXPECT_FALSE(native::updateInstalledVersion("C:\\VELK\\velk_launcher", "1.0.1"));
    HKEY created = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &created,
                              nullptr),
              ERROR_SUCCESS);
    RegCloseKey(created);
    EXPECT_FALSE(native::updateInstalledVersion("C:\\VELK\\velk_launcher", "1.0.1"));
    EXPECT_FALSE(readValue(key, L"DisplayVersion"));

    const auto write = [&](const wchar_t* name, const std::wstring& value) {
        RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), name, REG_SZ, value.c_str(),
                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    };
    write(L"InstallLocation", L"C:\\VELK\\velk_launcher");
    write(L"DisplayVersion", L"1.0.0");
    EXPECT_FALSE(native::updateInstalledVersion("C:\\VELK\\velk_launcher_b", "1.0.1"));
    EXPECT_EQ(readValue(key, L"DisplayVersion")->second, L"1.0.0");
    EXPECT_TRUE(native::updateInstalledVersion("c:/VELK/velk_launcher/", "1.0.1"));
    const auto version = readValue(key, L"DisplayVersion");
    ASSERT_TRUE(version);
    EXPECT_EQ(version->first, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(version->second, L"1.0.1");
    RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
}

TEST(Drives, ListsTheSystemDriveWithItsFreeSpace)
{
    const std::vector<native::Drive> drives = native::listDrives();
    const auto c =
        std::find_if(drives.begin(), drives.end(), [](const native::Drive& d) { return d.name == "C:"; });
    ASSERT_NE(c, drives.end());
    ASSERT_TRUE(c->freeBytes.has_value());
    EXPECT_GT(*c->freeBytes, 0);
    for (const native::Drive& drive : drives) {
        EXPECT_EQ(drive.name.size(), 2u);
        EXPECT_EQ(drive.name[1], ':');
    }
}

TEST(Drives, PathsBelongToTheirDrive)
{
    const struct {
        const char* path;
        const char* drive;
    } cases[] = {
        {"C:/VELK/velk_world/not/there/yet", "C:"}, {"c:\\VELK", "C:"}, {"C:", "C:"},
        {"\\\\server\\share\\velk_world", ""},      {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(native::driveOf(c.path), c.drive);
    }
    // A relative path is on the current folder's drive.
    wchar_t current[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, current);
    EXPECT_EQ(native::driveOf("velk_world"), win32::ToUtf8(std::wstring(current, 2)));
}

TEST(KnownFolders, DesktopLiesBesideDownloads)
{
    const std::string downloads = win32::DownloadsFolder();
    ASSERT_FALSE(downloads.empty());
    std::string desktop = downloads;
    desktop.replace(desktop.rfind("Downloads"), 9, "Desktop");
    EXPECT_EQ(desktop, win32::KnownFolder(FOLDERID_Desktop));
}
