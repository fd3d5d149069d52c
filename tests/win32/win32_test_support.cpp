#include "win32_test_support.h"

#include <fstream>
#include <sstream>
#include <thread>

#include "channel/method_reply.h"
#include "channel/standard_method_codec.h"
#include "platform/win32/version_channel_win32.h"

namespace velk::test {

namespace fs = std::filesystem;

TempFolder::TempFolder(const std::wstring& name)
{
    m_path = fs::temp_directory_path() / (name + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                          std::to_wstring(GetTickCount64()));
    fs::create_directories(m_path);
}

TempFolder::~TempFolder()
{
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
}

Child::Child(const std::wstring& commandLine)
{
    std::wstring text = commandLine;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (!CreateProcessW(nullptr, text.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &m_process)) {
        m_process = PROCESS_INFORMATION{};
    }
}

Child::~Child()
{
    if (m_process.hProcess) {
        if (WaitForSingleObject(m_process.hProcess, 0) == WAIT_TIMEOUT) {
            TerminateProcess(m_process.hProcess, 99);
            WaitForSingleObject(m_process.hProcess, 5000);
        }
        CloseHandle(m_process.hThread);
        CloseHandle(m_process.hProcess);
    }
}

std::optional<DWORD> Child::waitForExit(std::chrono::milliseconds wait)
{
    if (!m_process.hProcess ||
        WaitForSingleObject(m_process.hProcess, static_cast<DWORD>(wait.count())) != WAIT_OBJECT_0) {
        return std::nullopt;
    }
    DWORD code = 0;
    GetExitCodeProcess(m_process.hProcess, &code);
    return code;
}

fs::path probePath()
{
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return fs::path(self).parent_path() / L"velk_win32_probe.exe";
}

fs::path copyProbe(const fs::path& to)
{
    fs::create_directories(to.parent_path());
    fs::copy_file(probePath(), to, fs::copy_options::overwrite_existing);
    return to;
}

std::string readUtf8File(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds wait)
{
    const auto end = std::chrono::steady_clock::now() + wait;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

channel::Value map(std::initializer_list<std::pair<const char*, channel::Value>> entries)
{
    channel::Value::Map m;
    for (const auto& [key, value] : entries) {
        m.emplace_back(channel::Value(std::string(key)), value);
    }
    return channel::Value(std::move(m));
}

channel::MethodResult callVersionChannel(const std::string& method, const channel::Value& argument)
{
    std::vector<std::uint8_t> envelope;
    bool answered = false;
    {
        channel::MethodReply reply([&](std::vector<std::uint8_t> bytes) {
            envelope = std::move(bytes);
            answered = true;
        });
        win32::HandleVersionCall(channel::MethodCall{method, argument}, reply);
        // The handler answers before it returns; a reply left open would say "not implemented" here
        // and hide that.
        if (!reply.isAnswered()) {
            return channel::MethodResult::error("test", "the handler did not answer");
        }
    }
    return channel::StandardMethodCodec::decodeReply(envelope);
}

} // namespace velk::test
