#include "platform/native/drives.h"
#include "platform/win32/text.h"

#include <vector>

#include <windows.h>

namespace velk::native {

std::vector<Drive> listDrives()
{
    std::vector<Drive> drives;
    const DWORD size = GetLogicalDriveStringsW(0, nullptr);
    if (size == 0) {
        return drives;
    }
    std::vector<wchar_t> roots(size + 1, L'\0');
    if (GetLogicalDriveStringsW(size, roots.data()) == 0) {
        return drives;
    }
    // An empty card reader or disc drive must answer "no medium", not ask the player to insert one.
    DWORD previousMode = 0;
    SetThreadErrorMode(SEM_FAILCRITICALERRORS, &previousMode);
    for (const wchar_t* root = roots.data(); *root; root += wcslen(root) + 1) {
        Drive drive;
        // "C:\" is listed as "C:", the caption that the free-space column belongs to.
        drive.name = win32::ToUtf8(std::wstring_view(root, 2));
        ULARGE_INTEGER freeToUs{};
        ULARGE_INTEGER total{};
        ULARGE_INTEGER totalFree{};
        if (GetDiskFreeSpaceExW(root, &freeToUs, &total, &totalFree)) {
            drive.freeBytes = static_cast<std::int64_t>(totalFree.QuadPart);
        }
        drives.push_back(std::move(drive));
    }
    SetThreadErrorMode(previousMode, nullptr);
    return drives;
}

std::string driveOf(const std::string& path)
{
    const std::wstring wide = win32::ToUtf16(path);
    if (wide.empty()) {
        return {};
    }
    // Relative paths count from the current folder, as the system would open them.
    const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (size == 0) {
        return {};
    }
    std::wstring full(size, L'\0');
    const DWORD length = GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
    full.resize(length);
    if (full.size() < 2 || full[1] != L':') {
        return {}; // a network path has no drive letter
    }
    wchar_t letter = full[0];
    if (letter >= L'a' && letter <= L'z') {
        letter = static_cast<wchar_t>(letter - L'a' + L'A');
    }
    if (letter < L'A' || letter > L'Z' || !(GetLogicalDrives() & (1u << (letter - L'A')))) {
        return {};
    }
    return std::string(1, static_cast<char>(letter)) + ":";
}

} // namespace velk::native
