// Holds a file open without sharing, as a running game or a virus scanner does on Windows, so that
// tests meet the sharing violations players meet: velk_file_holder <file> <milliseconds>. It holds
// the file until the time is up or a file named "<file>.release" appears, then lets go and ends.
// Prints "held" once it has the file; exits with 2 when it cannot open it.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <windows.h>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3) {
        std::fputs("usage: velk_file_holder <file> <milliseconds>\n", stderr);
        return 1;
    }
    const std::wstring path = argv[1];
    const unsigned long long holdFor = std::wcstoull(argv[2], nullptr, 10);
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "cannot open the file: error %lu\n", GetLastError());
        return 2;
    }
    std::puts("held");
    std::fflush(stdout);
    const std::wstring release = path + L".release";
    const ULONGLONG start = GetTickCount64();
    while (GetTickCount64() - start < holdFor &&
           GetFileAttributesW(release.c_str()) == INVALID_FILE_ATTRIBUTES) {
        Sleep(50);
    }
    CloseHandle(file);
    return 0;
}
