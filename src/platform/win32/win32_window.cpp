/*
 * Ties a C++ object to one OS window. Creation passes the object's address to the window
 * procedure, which stores it in the window's user data and from then on routes messages to the
 * virtual HandleMessage. Destruction can start from DestroyFrame or from the system, and m_window
 * tells the two apart so that BeforeDestroy runs once for a window. The window class is registered
 * by the first creation and unregistered when the last object is destroyed, which is why objects
 * are counted as well as windows made.
 */
#include "platform/win32/win32_window.h"
#include "platform/native/platform_constants.h"
#include "platform/win32/text.h"

#include <utility>

#include <dwmapi.h>

namespace velk::win32 {

namespace {

// Touched only on the window's thread.
bool g_classRegistered = false;
// Counts objects from constructor to destructor, whether or not they have a window.
int g_liveObjects = 0;

constexpr int kIconResource = 101;
// The immersive dark mode attribute; older SDK headers lack its name.
constexpr DWORD kUseImmersiveDarkMode = 20;

HINSTANCE instance()
{
    return GetModuleHandleW(nullptr);
}

// Registers at most once; after unregisterClass has cleared the flag, the next creation registers
// again.
bool registerClass()
{
    if (g_classRegistered) {
        return true;
    }
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = &Win32Window::WindowProcedure;
    windowClass.hInstance = instance();
    windowClass.hIcon = LoadIconW(instance(), MAKEINTRESOURCEW(kIconResource));
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.lpszClassName = WindowClassName();
    g_classRegistered = RegisterClassExW(&windowClass) != 0;
    return g_classRegistered;
}

void unregisterClass()
{
    if (g_classRegistered) {
        UnregisterClassW(WindowClassName(), instance());
        g_classRegistered = false;
    }
}

// Lets the title bar and borders scale with the monitor's DPI; only newer systems have it.
void enableNonClientDpiScaling(HWND window)
{
    // user32 is already loaded, so no reference is taken. The function is looked up by name
    // because a direct import would keep the program from starting on systems without it.
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    if (!user32) {
        return;
    }
    using EnableScaling = BOOL(WINAPI*)(HWND);
    if (auto enable = reinterpret_cast<EnableScaling>(
            reinterpret_cast<void*>(GetProcAddress(user32, "EnableNonClientDpiScaling")))) {
        enable(window);
    }
}

// MulDiv rounds to the nearest pixel and keeps a 64-bit intermediate: 800 logical pixels at 144
// DPI give 800 * 144 / 96 = 1200.
int scale(int logical, UINT dpi)
{
    return MulDiv(logical, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI);
}

} // namespace

const wchar_t* WindowClassName()
{
    // Static, so the returned pointer stays valid after the call.
    static const std::wstring name = ToUtf16(platform::kWindowClassName);
    return name.c_str();
}

std::optional<bool> ApplySystemTheme(HWND window)
{
    DWORD light = 0;
    DWORD size = sizeof light;
    if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                     L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    // Zero means dark apps. The result of the attribute call is not checked: the return value
    // tells the user's setting, not whether the title bar changed.
    const BOOL dark = light == 0;
    DwmSetWindowAttribute(window, kUseImmersiveDarkMode, &dark, sizeof dark);
    return dark != FALSE;
}

UINT MonitorDpi(POINT point)
{
    HMONITOR monitor = MonitorFromPoint(point, MONITOR_DEFAULTTONEAREST);
    // Per-monitor DPI came with Windows 8.1; without it every monitor counts as 96.
    static const auto getDpi = [] {
        using GetDpiForMonitor = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
        // Looked up once and never unloaded, since the kept function pointer needs the library to
        // stay in memory.
        HMODULE shcore = LoadLibraryW(L"shcore.dll");
        return shcore ? reinterpret_cast<GetDpiForMonitor>(
                            reinterpret_cast<void*>(GetProcAddress(shcore, "GetDpiForMonitor")))
                      : nullptr;
    }();
    UINT x = 0;
    UINT y = 0;
    constexpr int kEffectiveDpi = 0;
    if (monitor && getDpi && SUCCEEDED(getDpi(monitor, kEffectiveDpi, &x, &y)) && x != 0) {
        return x;
    }
    return USER_DEFAULT_SCREEN_DPI;
}

Win32Window::Win32Window()
{
    ++g_liveObjects;
}

Win32Window::~Win32Window()
{
    // Counted down first, so that DestroyFrame sees zero for the last object and unregisters the
    // class. Virtual calls from here no longer reach a derived class: one whose BeforeDestroy must
    // run has to call DestroyFrame in its own destructor.
    --g_liveObjects;
    DestroyFrame();
}

bool Win32Window::ClassRegistered()
{
    return g_classRegistered;
}

int Win32Window::LiveObjects()
{
    return g_liveObjects;
}

bool Win32Window::create(const std::wstring& title, DWORD style, POINT position, SIZE size, HWND parent)
{
    // An object that already has a window is refused; Open destroys the old one before it gets
    // here, OpenMessageOnly does not.
    if (m_window || !registerClass()) {
        return false;
    }
    // WM_NCCREATE stores this object with the window, so the handle is set from there on.
    const HWND made = CreateWindowExW(0, WindowClassName(), title.c_str(), style, position.x, position.y,
                                      size.cx, size.cy, parent, nullptr, instance(), this);
    // Creation can still fail after WM_NCCREATE has set m_window, which would leave the handle of
    // a window that is gone.
    if (!made) {
        m_window = nullptr;
    }
    return made != nullptr;
}

bool Win32Window::Open(const std::wstring& title, POINT origin, SIZE size)
{
    // One window object has at most one OS window: opening again replaces it.
    if (m_window) {
        DestroyFrame();
    }
    // The unscaled origin picks the monitor, then position and size are scaled by its DPI: an
    // origin of (100, 50) at 144 DPI becomes (150, 75).
    const UINT dpi = MonitorDpi(origin);
    const POINT position{scale(origin.x, dpi), scale(origin.y, dpi)};
    const SIZE physical{scale(size.cx, dpi), scale(size.cy, dpi)};
    if (!create(title, WS_OVERLAPPEDWINDOW, position, physical, nullptr)) {
        return false;
    }
    ApplySystemTheme(m_window);
    // A refusal by AfterCreate makes Open return false, but the window is not destroyed here.
    return AfterCreate();
}

bool Win32Window::OpenMessageOnly()
{
    return create(L"", 0, POINT{0, 0}, SIZE{0, 0}, HWND_MESSAGE);
}

bool Win32Window::ShowNormal()
{
    // ShowWindow reports the earlier visibility: false means that the window was hidden before,
    // not that showing it failed.
    return ShowWindow(m_window, SW_SHOWNORMAL) != FALSE;
}

void Win32Window::DestroyFrame()
{
    BeforeDestroy();
    // m_window is cleared before DestroyWindow, which sends WM_DESTROY during the call. The
    // handler then finds it null and does not run BeforeDestroy a second time.
    if (HWND window = std::exchange(m_window, nullptr)) {
        DestroyWindow(window);
    }
    if (g_liveObjects == 0) {
        unregisterClass();
    }
}

void Win32Window::AttachContent(HWND child)
{
    m_child = child;
    // The parent is set before the move because MoveWindow takes a child's position relative to
    // its parent's client area.
    SetParent(child, m_window);
    const RECT area = ClientArea();
    MoveWindow(child, area.left, area.top, area.right - area.left, area.bottom - area.top, TRUE);
    SetFocus(child);
}

RECT Win32Window::ClientArea() const
{
    // Stays all zero when there is no window to ask.
    RECT area{};
    GetClientRect(m_window, &area);
    return area;
}

LRESULT CALLBACK Win32Window::WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_NCCREATE) {
        const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        // This is the pointer that create passed as the last argument of CreateWindowExW.
        auto* self = static_cast<Win32Window*>(creation->lpCreateParams);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        self->m_window = window;
        enableNonClientDpiScaling(window);
        return DefWindowProcW(window, message, wparam, lparam);
    }
    // Null for messages that arrive before WM_NCCREATE, such as WM_GETMINMAXINFO; those get the
    // default handling. It is read before WM_NCDESTROY clears it, so that last message still
    // reaches the object.
    auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_NCDESTROY) {
        // Nothing may reach the object through this window any more.
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    }
    if (self) {
        return self->HandleMessage(window, message, wparam, lparam);
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT Win32Window::HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_DESTROY:
        // Closed from outside (not through DestroyFrame): the content goes with the window.
        if (m_window) {
            m_window = nullptr;
            BeforeDestroy();
        }
        // The child window is destroyed along with its parent, so later messages must not use its
        // handle.
        m_child = nullptr;
        if (m_quitWhenDestroyed) {
            PostQuitMessage(0);
        }
        return 0;
    case WM_DPICHANGED: {
        // The system suggests where the window goes at the new DPI.
        const auto* suggested = reinterpret_cast<const RECT*>(lparam);
        // The resize leads to WM_SIZE, which fits the content to the new client area.
        SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_SIZE:
        if (m_child) {
            const RECT area = ClientArea();
            MoveWindow(m_child, area.left, area.top, area.right - area.left, area.bottom - area.top, TRUE);
        }
        return 0;
    // The default handling would give the keyboard focus to the frame itself; it is passed on to
    // the content instead.
    case WM_ACTIVATE:
        if (m_child) {
            SetFocus(m_child);
        }
        return 0;
    case WM_DWMCOLORIZATIONCOLORCHANGED:
        // The player changed the app theme while the launcher runs.
        ApplySystemTheme(window);
        return 0;
    default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
}

} // namespace velk::win32
