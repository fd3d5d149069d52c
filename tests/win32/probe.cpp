// The other process in the tests: records how it was started, plays a running launcher or a
// second start, or just waits to be ended.
#include <string>
#include <vector>

#include <windows.h>

#include "platform/native/platform_constants.h"
#include "platform/native/process_info.h"
#include "platform/native/single_instance.h"
#include "platform/win32/command_line.h"
#include "platform/win32/instance_win32.h"
#include "platform/win32/text.h"
#include "platform/win32/win32_window.h"

using namespace velk;

namespace {

// Written beside and moved over the file, so that a test polling for it never reads half of it.
void writeFile(const std::wstring& path, const std::string& text)
{
    const std::wstring partial = path + L".part";
    HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return;
    }
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
    MoveFileExW(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

// A running launcher: records every hand-over it accepts, one line each, arguments separated by tabs.
class RunningLauncher : public win32::Win32Window {
public:
    explicit RunningLauncher(std::wstring record)
        : m_record(std::move(record))
    {
    }

protected:
    LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override
    {
        if (message == WM_COPYDATA) {
            const auto arguments = win32::ReceiveHandOver(wparam, lparam);
            if (!arguments) {
                return FALSE;
            }
            std::string line;
            for (const std::string& argument : *arguments) {
                line += (line.empty() ? "" : "\t") + argument;
            }
            m_received += line + "\n";
            writeFile(m_record, m_received);
            return TRUE;
        }
        return Win32Window::HandleMessage(window, message, wparam, lparam);
    }

private:
    std::wstring m_record;
    std::string m_received;
};

int runLauncher(const std::string& title, const std::string& record)
{
    RunningLauncher window(win32::ToUtf16(record));
    if (!window.Open(win32::ToUtf16(title), POINT{10, 10}, SIZE{640, 360})) {
        return 3;
    }
    window.SetQuitWhenDestroyed(true);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}

// Opens a launcher window as the host does and records its outer size in physical pixels.
int recordWindowSize(const std::string& record)
{
    win32::Win32Window window;
    if (!window.Open(L"VELK", POINT{10, 10}, SIZE{400, 300})) {
        return 3;
    }
    RECT frame{};
    GetWindowRect(window.Handle(), &frame);
    writeFile(win32::ToUtf16(record), std::to_string(frame.right - frame.left) + " " +
                                          std::to_string(frame.bottom - frame.top) + "\n");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    wchar_t record[4096] = {};
    if (GetEnvironmentVariableW(L"VELK_PROBE_RECORD", record, 4096) > 0) {
        std::string text = win32::ToUtf8(GetCommandLineW()) + "\n";
        for (const std::string& argument : native::CommandLineArguments(argc, argv)) {
            text += argument + "\n";
        }
        writeFile(record, text);
        return 0;
    }
    const std::vector<std::string> arguments = win32::CommandLineArguments();
    if (arguments.size() == 1 && arguments[0] == "sleep") {
        Sleep(60000);
        return 0;
    }
    if (arguments.size() == 2 && arguments[0] == "window-size") {
        return recordWindowSize(arguments[1]);
    }
    if (arguments.size() == 3 && arguments[0] == "launcher") {
        return runLauncher(arguments[1], arguments[2]);
    }
    if (arguments.size() >= 2 && arguments[0] == "second") {
        // The host's entry: a running launcher of this title takes the rest and this start ends.
        const std::vector<std::string> rest(arguments.begin() + 2, arguments.end());
        return native::handOverToRunningInstance(platform::kWindowClassName, arguments[1], rest) !=
                       native::HandOver::noInstance
                   ? 1
                   : 0;
    }
    return 2;
}
