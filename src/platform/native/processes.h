#pragma once

#include <chrono>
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

} // namespace velk::native
