#include "platform/native/single_instance.h"
#include "platform/win32/instance_win32.h"
#include "platform/win32/text.h"
#include "platform/win32/win32_window.h"

namespace velk::win32 {

namespace {

constexpr UINT kAnswerWait = 5000; // ms; a hung launcher must not hold the second start for ever

bool isOurWindow(HWND window)
{
    wchar_t name[256] = {};
    return window && IsWindow(window) && GetClassNameW(window, name, 256) > 0 &&
           std::wstring_view(name) == WindowClassName();
}

} // namespace

std::optional<std::vector<std::string>> ReceiveHandOver(WPARAM wparam, LPARAM lparam)
{
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
    if (!isOurWindow(reinterpret_cast<HWND>(wparam)) || !data || data->dwData != kHandOverTag ||
        data->cbData > native::kMaxHandOverBytes || (data->cbData > 0 && !data->lpData)) {
        return std::nullopt;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(data->lpData);
    const std::vector<std::uint8_t> message(bytes, bytes + data->cbData);
    std::size_t needed = 0;
    return native::decodeHandOver(message, needed);
}

bool SendHandOver(HWND running, const std::vector<std::string>& arguments)
{
    const std::vector<std::uint8_t> message = native::encodeHandOver(arguments);
    if (message.size() > native::kMaxHandOverBytes) {
        return false;
    }
    // The receiver accepts data only from a window of our class; this one is never found by the
    // instance search itself.
    Win32Window sender;
    if (!sender.OpenMessageOnly()) {
        return false;
    }
    COPYDATASTRUCT data{};
    data.dwData = kHandOverTag;
    data.cbData = static_cast<DWORD>(message.size());
    data.lpData = const_cast<std::uint8_t*>(message.data());
    DWORD_PTR answer = 0;
    const LRESULT sent = SendMessageTimeoutW(running, WM_COPYDATA, reinterpret_cast<WPARAM>(sender.Handle()),
                                             reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG | SMTO_BLOCK,
                                             kAnswerWait, &answer);
    return sent != 0 && answer != 0;
}

} // namespace velk::win32

namespace velk::native {

// Found means this version runs already: it gets our arguments and comes to the front (restored
// when minimised or hidden in the tray), and this process ends, whether or not the data arrived.
HandOver handOverToRunningInstance(const std::string& windowClass, const std::string& title,
                                   const std::vector<std::string>& arguments)
{
    const std::wstring className = win32::ToUtf16(windowClass);
    const std::wstring windowTitle = win32::ToUtf16(title);
    HWND running = FindWindowW(className.c_str(), windowTitle.c_str());
    if (!running) {
        return HandOver::noInstance;
    }
    const bool fits = encodeHandOver(arguments).size() <= kMaxHandOverBytes;
    const bool taken = fits && win32::SendHandOver(running, arguments);
    ShowWindow(running, SW_SHOWNORMAL);
    SetForegroundWindow(running);
    if (taken) {
        return HandOver::taken;
    }
    return fits ? HandOver::notTaken : HandOver::tooLong;
}

} // namespace velk::native
