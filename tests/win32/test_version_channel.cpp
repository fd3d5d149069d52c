#include <gtest/gtest.h>

#include <objbase.h>
#include <shlobj.h>

#include "platform/native/version_dispatch.h"
#include "platform/win32/known_folders.h"
#include "platform/win32/text.h"
#include "win32_test_support.h"

using namespace velk;
using channel::MethodResult;
using channel::Value;
using namespace std::chrono_literals;

namespace {

MethodResult startFailed()
{
    return MethodResult::error("Channel", std::string(native::kStartFailed), Value());
}

std::string utf8(const std::filesystem::path& path)
{
    return win32::ToUtf8(path.wstring());
}

// Where a started probe writes its command line and arguments: set in our environment, which the
// started program inherits.
class Recording {
public:
    explicit Recording(std::filesystem::path file)
        : m_file(std::move(file))
    {
        SetEnvironmentVariableW(L"VELK_PROBE_RECORD", m_file.c_str());
    }
    ~Recording() { SetEnvironmentVariableW(L"VELK_PROBE_RECORD", nullptr); }
    std::vector<std::string> lines() const
    {
        std::vector<std::string> result;
        test::waitUntil(
            [&] {
                result = test::splitLines(test::readUtf8File(m_file));
                return !result.empty();
            },
            20s);
        return result;
    }

private:
    std::filesystem::path m_file;
};

} // namespace

TEST(VersionChannel, OtherNamesAreNotImplemented)
{
    for (const char* method : {"restart", "StartNewVersion", "killprocess", "getModulePath ", ""}) {
        SCOPED_TRACE(method);
        EXPECT_EQ(test::callVersionChannel(method, test::map({{"exeFile", Value("x")}})),
                  MethodResult::notImplemented());
    }
}

TEST(VersionChannel, PathsAreTheExecutableAndProgramFiles)
{
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    EXPECT_EQ(test::callVersionChannel("getModulePath", test::map({{"text", Value("text")}})),
              MethodResult::success(test::map({{"path", Value(win32::ToUtf8(self))}})));

    const MethodResult programFiles = test::callVersionChannel("getProgramFilesPath", test::map({}));
    ASSERT_TRUE(programFiles.isSuccess());
    const std::string path = *programFiles.value().find("path")->asString();
    // The 64-bit folder for a 64-bit host, e.g. C:\Program Files.
    EXPECT_EQ(path.substr(1), ":\\Program Files");
    EXPECT_TRUE(std::filesystem::is_directory(win32::ToUtf16(path)));
}

TEST(VersionChannel, StartsTheNamedProgramWithItsWholeCommandLine)
{
    test::TempFolder folder(L"velk-start");
    // A game folder with blanks and Korean letters, as a player's install folder may have.
    const auto game = test::copyProbe(folder.path() / L"Game Files \ud55c" / L"ZodaZudaz.exe");
    auto forward = utf8(game);
    std::replace(forward.begin(), forward.end(), '\\', '/');
    const std::string link = "zodazudaz://0123-abcd&env=qa&x=%20/";
    const struct {
        const char* name;
        std::string commandLine;
        std::optional<std::vector<std::string>> arguments;
    } cases[] = {
        {"the game with its link", "\"" + forward + "\" " + link, std::vector<std::string>{link}},
        // The launcher's own update sends its path like this: the system tries the prefixes.
        {"unquoted path with blanks", forward, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Recording recording(folder.path() / (std::string(c.name) + ".txt"));
        ASSERT_EQ(test::callVersionChannel("startNewVersion", test::map({{"exeFile", Value(c.commandLine)}})),
                  MethodResult::success());
        const std::vector<std::string> lines = recording.lines();
        ASSERT_FALSE(lines.empty());
        if (c.arguments) {
            EXPECT_EQ(lines.front(), c.commandLine);
            EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), *c.arguments);
        } else {
            // Windows hands the text over unchanged; Wine puts quotes around the program it found.
            std::string unquoted = lines.front();
            std::erase(unquoted, '"');
            EXPECT_EQ(unquoted, c.commandLine);
        }
    }
}

TEST(VersionChannel, StartOfAMissingProgramFails)
{
    test::TempFolder folder(L"velk-missing");
    for (const std::string& commandLine :
         {"\"" + utf8(folder.path() / L"nowhere" / L"velk_launcher.exe") + "\" x", std::string()}) {
        EXPECT_EQ(test::callVersionChannel("startNewVersion", test::map({{"exeFile", Value(commandLine)}})),
                  startFailed());
    }
}

TEST(VersionChannel, KillEndsTheRunningGameWithinTheCap)
{
    test::TempFolder folder(L"velk-kill");
    const std::wstring image = L"velk_kill_" + std::to_wstring(GetCurrentProcessId()) + L".exe";
    const auto game = test::copyProbe(folder.path() / image);
    test::Child running(L"\"" + game.wstring() + L"\" sleep");
    ASSERT_TRUE(running.started());
    // The system knows the process by its image name once it runs.
    Sleep(300);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(test::callVersionChannel("killProcess", test::map({{"exeFile", Value(win32::ToUtf8(image))}})),
              MethodResult::success());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
    // Windows' task-kill ends the process with exit code 1; Wine reports another code, so only the
    // end itself is checked.
    EXPECT_TRUE(running.waitForExit(5s).has_value());

    // Nothing of that name runs any more: still a success.
    EXPECT_EQ(test::callVersionChannel("killProcess", test::map({{"exeFile", Value(win32::ToUtf8(image))}})),
              MethodResult::success());
}

TEST(VersionChannel, KillRefusesNamesThatCouldBreakOutOfTheirArgument)
{
    for (const char* image : {"ZodaZudaz.exe\" /im explorer.exe", "Zoda\tZudaz.exe", "ZodaZudaz.exe\n"}) {
        SCOPED_TRACE(image);
        EXPECT_EQ(test::callVersionChannel("killProcess", test::map({{"exeFile", Value(image)}})),
                  startFailed());
    }
}

TEST(VersionChannel, ShortcutOnTheDesktopIsReplacedAndPointsToTheNewTarget)
{
    test::Apartment apartment;
    test::TempFolder folder(L"velk-shortcut");
    const std::string linkName = "velk_launcher_" + std::to_string(GetCurrentProcessId()) + ".lnk";
    const std::filesystem::path linkFile =
        win32::ToUtf16(win32::KnownFolder(FOLDERID_Desktop) + "\\" + linkName);

    // What the saved file says: its target path, and the path of the item list the shell starts.
    const auto readBack = [&] {
        std::pair<std::wstring, std::wstring> paths;
        IShellLinkW* link = nullptr;
        if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                    reinterpret_cast<void**>(&link)))) {
            return paths;
        }
        IPersistFile* file = nullptr;
        if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
            if (SUCCEEDED(file->Load(linkFile.c_str(), STGM_READ))) {
                wchar_t path[MAX_PATH] = {};
                link->GetPath(path, MAX_PATH, nullptr, 0);
                paths.first = path;
                PIDLIST_ABSOLUTE items = nullptr;
                if (SUCCEEDED(link->GetIDList(&items)) && SHGetPathFromIDListW(items, path)) {
                    paths.second = path;
                }
                CoTaskMemFree(items);
            }
            file->Release();
        }
        link->Release();
        return paths;
    };
    const auto create = [&](const std::filesystem::path& target) {
        return test::callVersionChannel(
            "createShortcut", test::map({{"filePath", Value(utf8(target))}, {"linkName", Value(linkName)}}));
    };

    const auto oldTarget = test::copyProbe(folder.path() / L"1.0.0" / L"velk_launcher.exe");
    const auto newTarget = test::copyProbe(folder.path() / L"1.0.1" / L"velk_launcher.exe");
    ASSERT_EQ(create(oldTarget), MethodResult::success());
    ASSERT_EQ(create(newTarget), MethodResult::success());
    EXPECT_EQ(std::filesystem::path(readBack().first), newTarget);

    // A player's folder with Korean letters. Windows' GetPath gives it back as well; Wine's answers
    // from the file's ANSI copy of the path, so the item list is what is compared here.
    const auto korean = test::copyProbe(folder.path() / L"\ub7f0\ucc98 1.0.2" / L"velk_launcher.exe");
    ASSERT_EQ(create(korean), MethodResult::success());
    EXPECT_EQ(std::filesystem::path(readBack().second), korean);
    std::filesystem::remove(linkFile);
}

TEST(VersionChannel, BadArgumentsGetTheMethodsErrorAndTheHandlerGoesOn)
{
    const struct {
        const char* method;
        Value argument;
        const char* message;
    } cases[] = {
        {"startNewVersion", Value("game"), native::kStartFailed},
        {"killProcess", test::map({{"file", Value("x")}}), native::kStartFailed},
        {"startNewVersion", test::map({{"exeFile", Value(3)}}), native::kStartFailed},
        {"createShortcut", test::map({{"filePath", Value("C:\\x.exe")}}), native::kShortcutFailed},
        {"getModulePath", Value(), native::kStartFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        const MethodResult result = test::callVersionChannel(c.method, c.argument);
        ASSERT_TRUE(result.isError());
        EXPECT_EQ(result.errorCode(), "Channel");
        EXPECT_EQ(result.errorMessage(), std::string(c.message));
        EXPECT_TRUE(test::callVersionChannel("getProgramFilesPath", test::map({})).isSuccess());
    }
}
