#include <algorithm>

#include <gtest/gtest.h>

#include "platform/native/process_info.h"
#include "platform/win32/command_line.h"
#include "platform/win32/text.h"
#include "win32_test_support.h"

using namespace velk;

TEST(Text, Utf16BecomesUtf8AndHalfCharactersBecomeNothing)
{
    const struct {
        const char* name;
        std::wstring wide;
        std::string utf8;
    } cases[] = {
        {"plain", L"velklauncher://login/x", "velklauncher://login/x"},
        {"korean", L"C:\\\uc0ac\uc6a9\uc790\\\ub7f0\ucc98",
         "C:\\\xec\x82\xac\xec\x9a\xa9\xec\x9e\x90\\\xeb\x9f\xb0\xec\xb2\x98"},
        {"pair", std::wstring(L"a\xD83D\xDE00z"), "a\xF0\x9F\x98\x80z"},
        {"lone high surrogate", std::wstring(L"ab\xD800"), ""},
        {"lone low surrogate", std::wstring(L"\xDC00tail"), ""},
        {"swapped pair", std::wstring(L"\xDE00\xD83D"), ""},
        {"empty", L"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(win32::ToUtf8(c.wide), c.utf8);
        if (!c.utf8.empty()) {
            EXPECT_EQ(win32::ToUtf16(c.utf8), c.wide);
        }
    }
    EXPECT_EQ(win32::ToUtf16("bad \xC3("), L"");
}

TEST(Text, QuotedArgumentsSplitBackUnchanged)
{
    const std::wstring arguments[] = {L"ZodaZudaz.exe", L"two words", L"ends in\\",
                                      L"say \"hi\"",    L"a\\\\\"b",  L""};
    std::wstring commandLine = L"program";
    for (const std::wstring& argument : arguments) {
        commandLine += L" " + win32::QuoteArgument(argument);
    }
    int count = 0;
    wchar_t** split = CommandLineToArgvW(commandLine.c_str(), &count);
    ASSERT_NE(split, nullptr);
    ASSERT_EQ(count, static_cast<int>(std::size(arguments)) + 1);
    for (int i = 1; i < count; ++i) {
        EXPECT_EQ(std::wstring(split[i]), arguments[i - 1]);
    }
    LocalFree(split);
}

TEST(Text, ChildGetsItsArgumentsInPlaceWithAHalfCharacterAsEmpty)
{
    test::TempFolder folder(L"velk-args");
    const auto record = folder.path() / L"args.txt";
    SetEnvironmentVariableW(L"VELK_PROBE_RECORD", record.c_str());
    test::Child child(L"\"" + test::probePath().wstring() +
                      std::wstring(L"\" first a\xD800z \uc0ac\uc6a9\uc790 \"two words\" last"));
    SetEnvironmentVariableW(L"VELK_PROBE_RECORD", nullptr);
    ASSERT_TRUE(child.started());
    ASSERT_EQ(child.waitForExit(std::chrono::seconds(20)), DWORD{0});
    const std::vector<std::string> lines = test::splitLines(test::readUtf8File(record));
    // The first line is the whole command line, which holds the half character too.
    ASSERT_EQ(lines.size(), 6u);
    const std::vector<std::string> arguments(lines.begin() + 1, lines.end());
    EXPECT_EQ(arguments, (std::vector<std::string>{"first", "", "\xec\x82\xac\xec\x9a\xa9\xec\x9e\x90",
                                                   "two words", "last"}));
}

TEST(Title, ComesFromTheProgramsVersionBlock)
{
    EXPECT_EQ(native::BuildWindowTitle(), VELK_EXPECTED_TITLE);
}

// What the launcher checks a downloaded launcher by, read from the file without running it.
TEST(Title, ProgramVersionIsReadFromAFilesVersionBlock)
{
    const std::string own = native::modulePath();
    EXPECT_EQ(native::programVersion(own), VELK_EXPECTED_VERSION);
    std::string forward = own;
    std::replace(forward.begin(), forward.end(), '\\', '/');
    EXPECT_EQ(native::programVersion(forward), VELK_EXPECTED_VERSION);
    EXPECT_EQ(native::programVersion(own + ".missing"), "");
}

// The system reads a program's settings from its manifest: long paths are only let through to a
// program that declares them, in the same settings element as its scaling.
TEST(Manifest, DeclaresLongPathsBesideTheScaling)
{
    const HRSRC found = FindResourceW(nullptr, CREATEPROCESS_MANIFEST_RESOURCE_ID, RT_MANIFEST);
    ASSERT_NE(found, nullptr);
    const HGLOBAL loaded = LoadResource(nullptr, found);
    ASSERT_NE(loaded, nullptr);
    const std::string manifest(static_cast<const char*>(LockResource(loaded)),
                               SizeofResource(nullptr, found));
    const std::size_t begin = manifest.find("<windowsSettings>");
    const std::size_t end = manifest.find("</windowsSettings>");
    ASSERT_NE(begin, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    const std::string settings = manifest.substr(begin, end - begin);
    EXPECT_NE(settings.find("<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">"
                            "PerMonitorV2</dpiAwareness>"),
              std::string::npos);
    EXPECT_NE(settings.find("<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">"
                            "true</longPathAware>"),
              std::string::npos)
        << manifest;
}
