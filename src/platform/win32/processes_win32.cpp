#include "platform/native/processes.h"
#include "platform/win32/command_line.h"
#include "platform/win32/text.h"

#include <vector>

#include <windows.h>

#include <restartmanager.h>

namespace velk::native {

namespace {

// Creates the process without a console window, inheriting no handles, with our environment and
// current folder. The command line is copied because CreateProcessW may write into it.
bool create(const wchar_t* program, const std::wstring& commandLine, PROCESS_INFORMATION& process)
{
    std::vector<wchar_t> text(commandLine.begin(), commandLine.end());
    text.push_back(L'\0');
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    process = PROCESS_INFORMATION{};
    return CreateProcessW(program, text.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                          &startup, &process) != FALSE;
}

} // namespace

bool startProcess(const std::string& commandLine)
{
    const std::wstring wide = win32::ToUtf16(commandLine);
    PROCESS_INFORMATION process;
    // No program name: the system takes it from the command line, trying the blank-separated
    // prefixes of an unquoted path with blanks.
    if (wide.empty() || !create(nullptr, wide, process)) {
        return false;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

bool killProcessesByImageName(const std::string& imageName, std::chrono::milliseconds cap)
{
    // The image name travels as one quoted argument of the task-kill tool, started directly: a quote
    // or a control character could still break out of it, so such a name is refused.
    for (const char c : imageName) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || byte < 0x20 || byte == 0x7f) {
            return false;
        }
    }
    const std::wstring image = win32::ToUtf16(imageName);
    if (image.empty() && !imageName.empty()) {
        return false;
    }
    wchar_t system[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return false;
    }
    // The tool from the system folder by its full path, never one found in the current folder.
    const std::wstring tool = std::wstring(system, length) + L"\\taskkill.exe";
    const std::wstring commandLine = L"taskkill.exe /im " + win32::QuoteArgument(image) + L" /f";
    PROCESS_INFORMATION process;
    if (!create(tool.c_str(), commandLine, process)) {
        return false;
    }
    WaitForSingleObject(process.hProcess, static_cast<DWORD>(cap.count()));
    // A tool still running after the cap holds the player's window no longer.
    TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

std::vector<ProcessUse> processesUsing(const std::string& path)
{
    std::vector<ProcessUse> users;
    DWORD session = 0;
    WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
    if (RmStartSession(&session, 0, key) != ERROR_SUCCESS) {
        return users;
    }
    const std::wstring file = win32::ToUtf16(path);
    LPCWSTR files[] = {file.c_str()};
    UINT needed = 0;
    UINT count = 0;
    DWORD reasons = 0;
    std::vector<RM_PROCESS_INFO> processes;
    if (RmRegisterResources(session, 1, files, 0, nullptr, 0, nullptr) == ERROR_SUCCESS) {
        // The list may grow between the two calls: asked again until it fits.
        for (int attempt = 0; attempt < 3; ++attempt) {
            count = static_cast<UINT>(processes.size());
            const DWORD result = RmGetList(session, &needed, &count, processes.data(), &reasons);
            if (result == ERROR_SUCCESS) {
                processes.resize(count);
                break;
            }
            if (result != ERROR_MORE_DATA) {
                processes.clear();
                break;
            }
            processes.resize(needed);
        }
    }
    RmEndSession(session);
    const DWORD self = GetCurrentProcessId();
    for (const RM_PROCESS_INFO& process : processes) {
        if (process.Process.dwProcessId != self) {
            users.push_back(ProcessUse{win32::ToUtf8(process.strAppName), process.Process.dwProcessId});
        }
    }
    return users;
}

} // namespace velk::native
