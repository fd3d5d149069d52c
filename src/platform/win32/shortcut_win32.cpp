#include "platform/native/shortcut.h"
#include "platform/win32/known_folders.h"
#include "platform/win32/text.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

namespace velk::native {

std::string desktopFolder()
{
    return win32::KnownFolder(FOLDERID_Desktop);
}

// Needs COM on the calling thread: the host's main thread is a single-threaded apartment.
bool createDesktopShortcut(const std::string& target, const std::string& linkName)
{
    IShellLinkW* link = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&link)))) {
        return false;
    }
    // Only target and description: the shell's defaults give the target's own icon.
    link->SetPath(win32::ToUtf16(target).c_str());
    link->SetDescription(L"");
    IPersistFile* file = nullptr;
    if (FAILED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
        link->Release();
        return false;
    }
    bool saved = false;
    const std::string desktop = desktopFolder();
    if (!desktop.empty()) {
        const std::wstring path = win32::ToUtf16(desktop + "/" + linkName);
        // Remember: the link file becomes the object's current file; an existing one is replaced.
        saved = !path.empty() && SUCCEEDED(file->Save(path.c_str(), TRUE));
    }
    file->Release();
    link->Release();
    return saved;
}

} // namespace velk::native
