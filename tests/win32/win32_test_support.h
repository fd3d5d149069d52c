#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>

#include <windows.h>

#include "channel/method_result.h"
#include "channel/value.h"

namespace velk::test {

// A fresh folder under the user's temporary folder, removed with everything in it at the end.
class TempFolder {
public:
    explicit TempFolder(const std::wstring& name);
    ~TempFolder();
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// COM for the calling thread, as the host's main thread has it.
class Apartment {
public:
    Apartment() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    ~Apartment() { CoUninitialize(); }
};

// A process started by a test and ended by it if it still runs at the end.
class Child {
public:
    explicit Child(const std::wstring& commandLine);
    ~Child();
    bool started() const { return m_process.hProcess != nullptr; }
    // The exit code once it ended within the wait, else nothing.
    std::optional<DWORD> waitForExit(std::chrono::milliseconds wait);
    HANDLE handle() const { return m_process.hProcess; }

private:
    PROCESS_INFORMATION m_process{};
};

// The helper program built beside the tests.
std::filesystem::path probePath();
// A copy of the helper under another name, e.g. in a folder with blanks or as another image name.
std::filesystem::path copyProbe(const std::filesystem::path& to);

std::string readUtf8File(const std::filesystem::path& path);
std::vector<std::string> splitLines(const std::string& text);

// Polls until condition holds; false when the wait ran out.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds wait);

channel::Value map(std::initializer_list<std::pair<const char*, channel::Value>> entries);
// One call through the host's handler, decoded as the module would see its reply.
channel::MethodResult callVersionChannel(const std::string& method, const channel::Value& argument);

} // namespace velk::test
