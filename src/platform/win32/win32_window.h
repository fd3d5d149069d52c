#pragma once

#include <optional>
#include <string>

#include <windows.h>

namespace velk::win32 {

// The launcher's window class, shared by every build and version: the instance check looks for it.
const wchar_t* WindowClassName();

// Follows the user's app theme: a dark title bar when apps are to be dark. Returns the choice made,
// or nothing when the setting cannot be read and the system's default stays.
std::optional<bool> ApplySystemTheme(HWND window);

// The DPI of the monitor nearest to point; 96 when the system cannot tell per monitor.
UINT MonitorDpi(POINT point);

// A top-level window of the launcher's class. Derived windows take messages first through
// HandleMessage and fall back to this one's.
class Win32Window {
public:
    Win32Window();
    Win32Window(const Win32Window&) = delete;
    Win32Window& operator=(const Win32Window&) = delete;
    virtual ~Win32Window();

    // Creates the window, still hidden, at origin with size, both in logical pixels scaled for the
    // DPI of the monitor nearest to origin. False when it cannot be made or AfterCreate refuses.
    bool Open(const std::wstring& title, POINT origin, SIZE size);
    // A message-only window of the class, without title: it can send as one of ours but is never
    // found by a search for the launcher's window.
    bool OpenMessageOnly();
    bool ShowNormal();
    // Runs BeforeDestroy, destroys the window and gives the class back once no object is left.
    void DestroyFrame();
    // The content fills the client area and takes the keyboard focus.
    void AttachContent(HWND child);
    void SetQuitWhenDestroyed(bool quit) { m_quitWhenDestroyed = quit; }
    RECT ClientArea() const;
    HWND Handle() const { return m_window; }

    static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

    static bool ClassRegistered();
    static int LiveObjects();

protected:
    virtual LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    virtual bool AfterCreate() { return true; }
    virtual void BeforeDestroy() {}

private:
    bool create(const std::wstring& title, DWORD style, POINT position, SIZE size, HWND parent);

    bool m_quitWhenDestroyed = false;
    HWND m_window = nullptr;
    HWND m_child = nullptr;
};

} // namespace velk::win32
