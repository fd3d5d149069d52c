#include <gtest/gtest.h>

#include "platform/native/single_instance.h"
#include "platform/win32/instance_win32.h"
#include "platform/win32/text.h"
#include "platform/win32/win32_window.h"
#include "win32_test_support.h"

using namespace velk;
using namespace std::chrono_literals;

namespace {

// A launcher of one version in its own process, recording the hand-overs it accepts.
class RunningLauncher : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_title = L"VELK World Launcher 9.9." + std::to_wstring(GetCurrentProcessId()) + L"+1";
        m_launcher = std::make_unique<test::Child>(L"\"" + test::probePath().wstring() + L"\" launcher \"" +
                                                   m_title + L"\" \"" + record().wstring() + L"\"");
        ASSERT_TRUE(m_launcher->started());
        ASSERT_TRUE(test::waitUntil([&] { return window() != nullptr; }, 20s));
    }

    HWND window() const { return FindWindowW(win32::WindowClassName(), m_title.c_str()); }
    std::filesystem::path record() const { return m_folder.path() / L"received.txt"; }
    std::vector<std::string> received() const { return test::splitLines(test::readUtf8File(record())); }

    std::optional<DWORD> secondStart(const std::wstring& title, const std::wstring& link)
    {
        test::Child second(L"\"" + test::probePath().wstring() + L"\" second \"" + title + L"\" " + link);
        return second.waitForExit(20s);
    }

    test::TempFolder m_folder{L"velk-instance"};
    std::wstring m_title;
    std::unique_ptr<test::Child> m_launcher;
};

LRESULT sendCopy(HWND to, HWND from, ULONG_PTR tag, const std::vector<std::uint8_t>& bytes)
{
    COPYDATASTRUCT data{tag, static_cast<DWORD>(bytes.size()), const_cast<std::uint8_t*>(bytes.data())};
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(to, WM_COPYDATA, reinterpret_cast<WPARAM>(from), reinterpret_cast<LPARAM>(&data),
                        SMTO_ABORTIFHUNG, 5000, &answer);
    return static_cast<LRESULT>(answer);
}

} // namespace

TEST_F(RunningLauncher, SecondStartHandsOverItsLinkAndEndsWithOne)
{
    const std::wstring link = L"velklauncher://login?token=0123-abcd&env=qa&name=\ud558\ub8e8";
    EXPECT_EQ(secondStart(m_title, L"\"" + link + L"\""), DWORD{1});
    ASSERT_TRUE(test::waitUntil([&] { return !received().empty(); }, 10s));
    EXPECT_EQ(received(), std::vector<std::string>{win32::ToUtf8(link)});
    // The running launcher comes back from hidden (or minimised) in its normal state. Windows also
    // brings it to the front, as the second start holds the foreground; Wine's foreground rules
    // differ, so that part is not asserted here.
    EXPECT_TRUE(IsWindowVisible(window()));

    // Closing the window ends the running launcher normally.
    PostMessageW(window(), WM_CLOSE, 0, 0);
    EXPECT_EQ(m_launcher->waitForExit(20s), DWORD{0});
}

TEST_F(RunningLauncher, AnotherVersionOrNoTitleFindsNoneAndStartsAnew)
{
    for (const std::wstring& title : {std::wstring(L"VELK World Launcher 9.9.10+2"), std::wstring()}) {
        EXPECT_EQ(secondStart(title.empty() ? L"\"\"" : L"\"" + title + L"\"", L"velklauncher://x"),
                  DWORD{0});
    }
    EXPECT_FALSE(IsWindowVisible(window()));
    EXPECT_TRUE(received().empty());
}

TEST_F(RunningLauncher, OnlyWellFormedDataFromOurOwnWindowsIsTaken)
{
    const std::vector<std::uint8_t> good = native::encodeHandOver({"velklauncher://good"});

    // A window of another class, here in another process of the same user.
    WNDCLASSEXW otherClass{};
    otherClass.cbSize = sizeof otherClass;
    otherClass.lpfnWndProc = DefWindowProcW;
    otherClass.hInstance = GetModuleHandleW(nullptr);
    otherClass.lpszClassName = L"VELK_OTHER_WINDOW";
    RegisterClassExW(&otherClass);
    HWND stranger = CreateWindowExW(0, L"VELK_OTHER_WINDOW", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(stranger, nullptr);
    EXPECT_EQ(sendCopy(window(), stranger, win32::kHandOverTag, good), 0);
    EXPECT_EQ(sendCopy(window(), nullptr, win32::kHandOverTag, good), 0);
    DestroyWindow(stranger);

    win32::Win32Window ours;
    ASSERT_TRUE(ours.OpenMessageOnly());
    const std::vector<std::uint8_t> truncated(good.begin(), good.begin() + (good.size() - 1));
    std::vector<std::uint8_t> notTexts = good;
    notTexts[4] = 0x03; // an integer where the list of texts belongs
    EXPECT_EQ(sendCopy(window(), ours.Handle(), win32::kHandOverTag + 1, good), 0);
    EXPECT_EQ(sendCopy(window(), ours.Handle(), win32::kHandOverTag, truncated), 0);
    EXPECT_EQ(sendCopy(window(), ours.Handle(), win32::kHandOverTag, notTexts), 0);
    EXPECT_EQ(sendCopy(window(), ours.Handle(), win32::kHandOverTag, {}), 0);

    EXPECT_TRUE(win32::SendHandOver(window(), {"velklauncher://good", ""}));
    ASSERT_TRUE(test::waitUntil([&] { return !received().empty(); }, 10s));
    EXPECT_EQ(received(), std::vector<std::string>{"velklauncher://good\t"});
}
