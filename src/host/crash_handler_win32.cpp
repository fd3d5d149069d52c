#include "host/crash_handler.h"

#include <string>

#include <windows.h>

#include <dbghelp.h>

namespace velk::crash {

namespace {

// An unhandled exception's filter runs in a process in an unknown state: the folder, the dump
// function and the buffer for the file's name are all made ready ahead, and the filter itself
// only formats digits, creates the file and asks dbghelp for the dump.
using WriteDump = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE, PMINIDUMP_EXCEPTION_INFORMATION,
                                PMINIDUMP_USER_STREAM_INFORMATION, PMINIDUMP_CALLBACK_INFORMATION);

constexpr std::size_t kPathCapacity = 32768;

wchar_t g_path[kPathCapacity];
std::size_t g_folderLength = 0;
WriteDump g_writeDump = nullptr;
volatile LONG g_reporting = 0;

void add(std::size_t& at, const wchar_t* text)
{
    while (*text != L'\0' && at + 1 < kPathCapacity) {
        g_path[at++] = *text++;
    }
    g_path[at] = L'\0';
}

void addNumber(std::size_t& at, unsigned long value, int width)
{
    wchar_t digits[16];
    int count = 0;
    do {
        digits[count++] = static_cast<wchar_t>(L'0' + value % 10);
        value /= 10;
    } while (value != 0 && count < 16);
    for (; count < width && count < 16; ++count) {
        digits[count] = L'0';
    }
    wchar_t one[2] = {0, 0};
    while (count > 0) {
        one[0] = digits[--count];
        add(at, one);
    }
}

LONG WINAPI onUnhandledException(EXCEPTION_POINTERS* exception)
{
    const UINT code = exception && exception->ExceptionRecord ? exception->ExceptionRecord->ExceptionCode : 1;
    if (InterlockedExchange(&g_reporting, 1) == 0 && g_writeDump) {
        SYSTEMTIME now;
        GetSystemTime(&now);
        std::size_t at = g_folderLength;
        add(at, L"crash-");
        addNumber(at, now.wYear, 4);
        addNumber(at, now.wMonth, 2);
        addNumber(at, now.wDay, 2);
        add(at, L"-");
        addNumber(at, now.wHour, 2);
        addNumber(at, now.wMinute, 2);
        addNumber(at, now.wSecond, 2);
        add(at, L"-");
        addNumber(at, GetCurrentProcessId(), 1);
        add(at, L".dmp");
        const HANDLE file =
            CreateFileW(g_path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            MINIDUMP_EXCEPTION_INFORMATION where{GetCurrentThreadId(), exception, FALSE};
            // Threads, their stacks and the loaded modules: enough to tell where it broke, without
            // the process's memory (and so without a player's data).
            const BOOL written = g_writeDump(GetCurrentProcess(), GetCurrentProcessId(), file, MiniDumpNormal,
                                             exception ? &where : nullptr, nullptr, nullptr);
            CloseHandle(file);
            if (!written) {
                DeleteFileW(g_path);
            }
        }
    }
    TerminateProcess(GetCurrentProcess(), code);
    return EXCEPTION_EXECUTE_HANDLER;
}

} // namespace

void installHandler(const std::filesystem::path& folder, const char* version)
{
    (void)version; // the dump names the modules and their versions itself
    std::wstring prefix = folder.wstring();
    if (prefix.empty() || prefix.size() + 64 > kPathCapacity) {
        return;
    }
    if (prefix.back() != L'\\' && prefix.back() != L'/') {
        prefix += L'\\';
    }
    prefix.copy(g_path, prefix.size());
    g_path[prefix.size()] = L'\0';
    g_folderLength = prefix.size();
    // Loaded now, from the system folder only: loading a library inside the filter could
    // deadlock on the loader's lock, and a dbghelp.dll beside the executable is not ours.
    if (const HMODULE dbghelp = LoadLibraryExW(L"dbghelp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
        g_writeDump = reinterpret_cast<WriteDump>(
            reinterpret_cast<void*>(GetProcAddress(dbghelp, "MiniDumpWriteDump")));
    }
    SetUnhandledExceptionFilter(&onUnhandledException);
}

} // namespace velk::crash
