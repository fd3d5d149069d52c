#include "platform/win32/known_folders.h"
#include "platform/win32/text.h"

#include <objbase.h>
#include <shlobj.h>

namespace velk::win32 {

std::string KnownFolder(REFKNOWNFOLDERID folder)
{
    wchar_t* path = nullptr;
    std::string result;
    if (SUCCEEDED(SHGetKnownFolderPath(folder, KF_FLAG_DEFAULT, nullptr, &path)) && path) {
        result = ToUtf8(path);
    }
    CoTaskMemFree(path);
    return result;
}

std::string DownloadsFolder()
{
    return KnownFolder(FOLDERID_Downloads);
}

} // namespace velk::win32
