#include <gtest/gtest.h>

#include "platform/win32/win32_window.h"
#include "win32_test_support.h"

using namespace velk;
using win32::Win32Window;

namespace {

// The registered class, if any.
std::optional<WNDCLASSEXW> registeredClass()
{
    WNDCLASSEXW info{};
    info.cbSize = sizeof info;
    if (!GetClassInfoExW(GetModuleHandleW(nullptr), win32::WindowClassName(), &info)) {
        return std::nullopt;
    }
    return info;
}

bool quitPosted()
{
    MSG message;
    return PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != FALSE;
}

class CountingWindow : public Win32Window {
public:
    explicit CountingWindow(bool allowCreate = true)
        : m_allowCreate(allowCreate)
    {
    }
    int destroyed = 0;

protected:
    bool AfterCreate() override { return m_allowCreate; }
    void BeforeDestroy() override { ++destroyed; }

private:
    bool m_allowCreate;
};

} // namespace

TEST(Window, OpensHiddenAtTheScaledSizeAndShowsOnRequest)
{
    CountingWindow window;
    // Small enough for any screen: the system caps a window at the screen's size.
    ASSERT_TRUE(window.Open(L"VELK", POINT{10, 10}, SIZE{600, 400}));
    HWND handle = window.Handle();
    ASSERT_TRUE(IsWindow(handle));
    EXPECT_FALSE(IsWindowVisible(handle));
    wchar_t text[64] = {};
    GetWindowTextW(handle, text, 64);
    EXPECT_STREQ(text, L"VELK");
    GetClassNameW(handle, text, 64);
    EXPECT_STREQ(text, win32::WindowClassName());

    RECT frame{};
    GetWindowRect(handle, &frame);
    const UINT dpi = win32::MonitorDpi(POINT{10, 10});
    EXPECT_EQ(frame.right - frame.left, MulDiv(600, static_cast<int>(dpi), 96));
    EXPECT_EQ(frame.bottom - frame.top, MulDiv(400, static_cast<int>(dpi), 96));

    window.ShowNormal();
    EXPECT_TRUE(IsWindowVisible(handle));
}

TEST(Window, ContentFillsTheClientAreaAndFollowsItsSize)
{
    CountingWindow window;
    ASSERT_TRUE(window.Open(L"VELK", POINT{10, 10}, SIZE{800, 600}));
    // Made elsewhere first, as the engine's view is.
    HWND content = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                   GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(content, nullptr);
    window.AttachContent(content);
    EXPECT_EQ(GetAncestor(content, GA_PARENT), window.Handle());

    const auto expectFilled = [&] {
        RECT area = window.ClientArea();
        RECT child{};
        GetClientRect(content, &child);
        EXPECT_GT(area.right, 0);
        EXPECT_EQ(child.right, area.right);
        EXPECT_EQ(child.bottom, area.bottom);
    };
    expectFilled();
    SetWindowPos(window.Handle(), nullptr, 0, 0, 500, 400, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    expectFilled();

    // The keyboard goes to the content whenever the window becomes active again.
    window.ShowNormal();
    SetFocus(window.Handle());
    ASSERT_EQ(GetFocus(), window.Handle());
    SendMessageW(window.Handle(), WM_ACTIVATE, WA_ACTIVE, 0);
    EXPECT_EQ(GetFocus(), content);
}

TEST(Window, ClassLivesAsLongAsAnyWindowObject)
{
    const int before = Win32Window::LiveObjects();
    {
        CountingWindow first;
        auto second = std::make_unique<CountingWindow>();
        EXPECT_EQ(Win32Window::LiveObjects(), before + 2);
        ASSERT_TRUE(first.Open(L"one", POINT{10, 10}, SIZE{200, 100}));
        ASSERT_TRUE(second->Open(L"two", POINT{10, 10}, SIZE{200, 100}));
        HWND secondHandle = second->Handle();
        second.reset();
        EXPECT_FALSE(IsWindow(secondHandle));
        EXPECT_TRUE(Win32Window::ClassRegistered());
        const auto windowClass = registeredClass();
        ASSERT_TRUE(windowClass.has_value());
        // The program's icon resource 101 is the class's icon.
        EXPECT_NE(windowClass->hIcon, nullptr);
        EXPECT_TRUE(IsWindow(first.Handle()));
    }
    EXPECT_EQ(Win32Window::LiveObjects(), before);
    EXPECT_FALSE(Win32Window::ClassRegistered());
    EXPECT_FALSE(registeredClass().has_value());
}

TEST(Window, ClosingEndsTheLoopOnlyWhenAskedTo)
{
    for (const bool quit : {false, true}) {
        SCOPED_TRACE(quit ? "quit when destroyed" : "stays");
        CountingWindow window;
        ASSERT_TRUE(window.Open(L"VELK", POINT{10, 10}, SIZE{200, 100}));
        window.SetQuitWhenDestroyed(quit);
        // Closed from outside, as the player's close does.
        DestroyWindow(window.Handle());
        EXPECT_EQ(window.Handle(), nullptr);
        EXPECT_EQ(window.destroyed, 1);
        EXPECT_EQ(quitPosted(), quit);
        window.DestroyFrame();
        EXPECT_EQ(window.destroyed, 2);
        EXPECT_FALSE(quitPosted());
    }
}

TEST(Window, OpeningAgainReplacesTheWindow)
{
    CountingWindow window;
    ASSERT_TRUE(window.Open(L"first", POINT{10, 10}, SIZE{200, 100}));
    HWND first = window.Handle();
    ASSERT_TRUE(window.Open(L"second", POINT{10, 10}, SIZE{200, 100}));
    EXPECT_FALSE(IsWindow(first));
    EXPECT_TRUE(IsWindow(window.Handle()));
    EXPECT_EQ(window.destroyed, 1);
}

TEST(Window, MovesWhereTheSystemSuggestsOnANewScaling)
{
    CountingWindow window;
    ASSERT_TRUE(window.Open(L"VELK", POINT{10, 10}, SIZE{200, 100}));
    RECT suggested{20, 30, 320, 230};
    EXPECT_EQ(SendMessageW(window.Handle(), WM_DPICHANGED, MAKEWPARAM(144, 144),
                           reinterpret_cast<LPARAM>(&suggested)),
              0);
    RECT frame{};
    GetWindowRect(window.Handle(), &frame);
    EXPECT_EQ(frame.left, suggested.left);
    EXPECT_EQ(frame.top, suggested.top);
    EXPECT_EQ(frame.right, suggested.right);
    EXPECT_EQ(frame.bottom, suggested.bottom);
}

TEST(Window, RefusedCreationFailsTheOpen)
{
    CountingWindow window(false);
    EXPECT_FALSE(window.Open(L"VELK", POINT{10, 10}, SIZE{200, 100}));
}

TEST(Window, TitleBarFollowsTheAppTheme)
{
    const wchar_t* key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
    CountingWindow window;
    ASSERT_TRUE(window.Open(L"VELK", POINT{10, 10}, SIZE{200, 100}));
    const struct {
        const char* name;
        std::optional<DWORD> light;
        std::optional<bool> dark;
    } cases[] = {{"dark", 0, true}, {"light", 1, false}, {"not set", std::nullopt, std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.light) {
            ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key, L"AppsUseLightTheme", REG_DWORD, &*c.light,
                                      sizeof(DWORD)),
                      ERROR_SUCCESS);
        } else {
            RegDeleteKeyValueW(HKEY_CURRENT_USER, key, L"AppsUseLightTheme");
        }
        EXPECT_EQ(win32::ApplySystemTheme(window.Handle()), c.dark);
    }
}

TEST(Window, SizeFollowsTheMonitorsScaling)
{
    // The scaling is read when a program starts, so each case starts the helper anew.
    const wchar_t* desktop = L"Control Panel\\Desktop";
    test::TempFolder folder(L"velk-dpi");
    const struct {
        DWORD dpi;
        const char* size;
    } cases[] = {{96, "400 300"}, {120, "500 375"}, {144, "600 450"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dpi);
        ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, desktop, L"LogPixels", REG_DWORD, &c.dpi, sizeof c.dpi),
                  ERROR_SUCCESS);
        const auto record = folder.path() / (std::to_wstring(c.dpi) + L".txt");
        test::Child probe(L"\"" + test::probePath().wstring() + L"\" window-size \"" + record.wstring() +
                          L"\"");
        EXPECT_EQ(probe.waitForExit(std::chrono::seconds(20)), DWORD{0});
        EXPECT_EQ(test::readUtf8File(record), std::string(c.size) + "\n");
    }
    RegDeleteKeyValueW(HKEY_CURRENT_USER, desktop, L"LogPixels");
}
