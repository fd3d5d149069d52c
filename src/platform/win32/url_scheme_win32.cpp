/*
 * Writes the per-user registry entries that make links of a scheme start the launcher.
 * Registration creates the scheme's key and the command key below it, while the rewrite only opens
 * a command key that already exists. Both build the command with the same quoting and store it as
 * the key's default value.
 */
#include "platform/native/url_scheme.h"
#include "platform/native/platform_constants.h"
#include "platform/win32/text.h"
#include "platform/win32/url_scheme_win32.h"

#include <algorithm>
#include <stdexcept>

#include <windows.h>

namespace velk::win32 {

namespace {

const std::wstring kClasses = L"Software\\Classes\\";
const std::wstring kCommandKey = L"shell\\open\\command";

// Owns one registry handle and closes it on every way out of a function. out() does not close a
// handle already held, so each object is used for one open or create call.
class Key {
public:
    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key()
    {
        if (m_key) {
            RegCloseKey(m_key);
        }
    }
    HKEY* out() { return &m_key; }
    HKEY get() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

bool setText(HKEY key, const wchar_t* name, const std::wstring& value)
{
    // REG_SZ data is counted in bytes with its terminating null: "ab" takes (2 + 1) * 2 = 6.
    const auto bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), bytes) ==
           ERROR_SUCCESS;
}

bool create(HKEY parent, const std::wstring& path, Key& key)
{
    return RegCreateKeyExW(parent, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                           key.out(), nullptr) == ERROR_SUCCESS;
}

} // namespace

std::string UrlSchemeCommand(const std::string& executablePath)
{
    return "\"" + executablePath + "\" \"%1\"";
}

std::string VersionFolderCommand(const std::string& versionFolder)
{
    std::string executable =
        versionFolder + "/" + platform::kLauncherExecutable + platform::kExecutableSuffix;
    std::replace(executable.begin(), executable.end(), '/', '\\');
    return UrlSchemeCommand(executable);
}

bool RewriteUrlSchemeCommand(const std::string& scheme, const std::string& versionFolder)
{
    const std::wstring path = kClasses + ToUtf16(scheme) + L"\\" + kCommandKey;
    Key key;
    // RegOpenKeyExW never creates a key, so a scheme that was not registered stays that way.
    if (scheme.empty() ||
        RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_ALL_ACCESS, key.out()) != ERROR_SUCCESS) {
        return false;
    }
    return setText(key.get(), nullptr, ToUtf16(VersionFolderCommand(versionFolder)));
}

} // namespace velk::win32

namespace velk::native {

// The scheme's own default value (its display name) is left as it is: only the two values that
// make links start the launcher are written.
void registerUrlScheme(const std::string& scheme, const std::string& /*displayName*/,
                       const std::string& executablePath)
{
    using namespace win32;
    const std::wstring command = ToUtf16(UrlSchemeCommand(executablePath));
    Key schemeKey;
    Key commandKey;
    // The steps run from left to right and stop at the first failure; values written before it
    // stay. The scheme's key comes first because the command key is created relative to it.
    // Windows recognises a link scheme by the presence of "URL Protocol", so its empty text is
    // enough.
    if (scheme.empty() || command.empty() ||
        !create(HKEY_CURRENT_USER, kClasses + ToUtf16(scheme), schemeKey) ||
        !setText(schemeKey.get(), L"URL Protocol", L"") ||
        !create(schemeKey.get(), kCommandKey, commandKey) || !setText(commandKey.get(), nullptr, command)) {
        throw std::runtime_error("the link scheme " + scheme + " could not be registered");
    }
}

} // namespace velk::native
