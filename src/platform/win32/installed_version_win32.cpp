#include "platform/native/installed_version.h"
#include "platform/native/platform_constants.h"
#include "platform/win32/text.h"

#include <algorithm>
#include <cwctype>

#include <windows.h>

namespace velk::native {

namespace {

// The installer names its entry after the launcher's executable.
std::wstring entryKey()
{
    return L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" +
           win32::ToUtf16(platform::kLauncherExecutable);
}

// A folder as the system compares it: backslashes, no trailing one, any case.
std::wstring comparable(std::wstring folder)
{
    std::replace(folder.begin(), folder.end(), L'/', L'\\');
    while (folder.size() > 3 && folder.back() == L'\\') {
        folder.pop_back();
    }
    std::transform(folder.begin(), folder.end(), folder.begin(), [](wchar_t c) { return std::towlower(c); });
    return folder;
}

} // namespace

bool updateInstalledVersion(const std::string& launcherRoot, const std::string& version)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, entryKey().c_str(), 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key) !=
        ERROR_SUCCESS) {
        return false;
    }
    bool written = false;
    wchar_t location[MAX_PATH * 4] = {};
    DWORD size = sizeof location - sizeof(wchar_t);
    if (RegGetValueW(key, nullptr, L"InstallLocation", RRF_RT_REG_SZ, nullptr, location, &size) ==
            ERROR_SUCCESS &&
        comparable(location) == comparable(win32::ToUtf16(launcherRoot))) {
        const std::wstring value = win32::ToUtf16(version);
        const auto bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
        written = RegSetValueExW(key, L"DisplayVersion", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                 bytes) == ERROR_SUCCESS;
    }
    RegCloseKey(key);
    return written;
}

} // namespace velk::native
