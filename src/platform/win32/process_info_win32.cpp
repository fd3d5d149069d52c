#include "platform/native/process_info.h"
#include "platform/win32/command_line.h"
#include "platform/win32/text.h"

#include <algorithm>
#include <vector>

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

namespace velk::native {

namespace {

std::wstring executablePath()
{
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::wstring(path, length);
}

// One value of the US English, Western European string table of the version block.
bool versionString(const std::vector<unsigned char>& block, const wchar_t* name, std::wstring& value)
{
    const std::wstring query = std::wstring(L"\\StringFileInfo\\040904e4\\") + name;
    void* text = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), query.c_str(), &text, &length) || !text) {
        return false;
    }
    value = static_cast<const wchar_t*>(text);
    return true;
}

// The version block of a program file; empty when it has none.
std::vector<unsigned char> versionBlock(const std::wstring& path)
{
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) {
        return {};
    }
    std::vector<unsigned char> block(size, 0);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data())) {
        return {};
    }
    return block;
}

} // namespace

std::string BuildWindowTitle()
{
    const std::vector<unsigned char> block = versionBlock(executablePath());
    std::wstring name;
    std::wstring version;
    if (block.empty() || !versionString(block, L"ProductVersion", version) ||
        !versionString(block, L"ProductName", name)) {
        return {};
    }
    return win32::ToUtf8(name + L" " + version);
}

std::string programVersion(const std::string& path)
{
    std::wstring wide = win32::ToUtf16(path);
    if (wide.empty()) {
        return {};
    }
    // The file is loaded as a module to read its resources, and module paths take backslashes only.
    std::replace(wide.begin(), wide.end(), L'/', L'\\');
    const std::vector<unsigned char> block = versionBlock(wide);
    std::wstring version;
    if (block.empty() || !versionString(block, L"ProductVersion", version)) {
        return {};
    }
    return win32::ToUtf8(version);
}

std::string modulePath()
{
    return win32::ToUtf8(executablePath());
}

// The narrow arguments went through the ANSI code page and may have lost characters: the wide
// command line is the true source on Windows.
std::vector<std::string> CommandLineArguments(int, const char* const*)
{
    return win32::CommandLineArguments();
}

std::string programFilesPath()
{
    wchar_t path[MAX_PATH] = {};
    // Without CSIDL_FLAG_CREATE: asking must not create the folder.
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, path))) {
        return {};
    }
    return win32::ToUtf8(path);
}

} // namespace velk::native

namespace velk::win32 {

std::vector<std::string> CommandLineArguments()
{
    std::vector<std::string> arguments;
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!argv) {
        return arguments;
    }
    for (int i = 1; i < count; ++i) {
        arguments.push_back(ToUtf8(argv[i]));
    }
    LocalFree(argv);
    return arguments;
}

std::wstring QuoteArgument(const std::wstring& argument)
{
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        return argument;
    }
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count only in front of a quote: there each must be doubled, and the quote escaped.
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');
    quoted += L'"';
    return quoted;
}

} // namespace velk::win32
