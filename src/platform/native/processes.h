#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace velk::native {

// Splits a Windows-style command line into its arguments. The first token follows the rule for
// program names (a quoted token ends at the next quote, an unquoted one at the first blank); the
// rest follow the C runtime's rules for quotes and backslashes. No shell is involved anywhere.
std::vector<std::string> splitCommandLine(const std::string& commandLine, bool firstIsProgram = true);

// Starts the program that the command line names, detached: it gets no console, inherits no
// handles and outlives the launcher. An unquoted program path with blanks is found by trying
// each blank-separated prefix in turn, as Windows does. False when nothing could be started.
bool startProcess(const std::string& commandLine);

// Ends, forcibly, every process of this user whose executable has that file name, and waits at
// most `cap` for them to be gone. True also when none was running; false only when the attempt
// itself could not be made.
bool killProcessesByImageName(const std::string& imageName, std::chrono::milliseconds cap);

// A program that has a file open.
struct ProcessUse {
    std::string name;
    std::uint32_t pid = 0;
};

// The programs that have the file at path open, as far as the system tells (the Restart Manager on
// Windows; the open files of the user's processes here), the caller's own process left out. Empty
// when none does or nothing can be known.
std::vector<ProcessUse> processesUsing(const std::string& path);

} // namespace velk::native
