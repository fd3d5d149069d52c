#pragma once

#include <string>
#include <vector>

namespace velk::win32 {

// The process's arguments after the program name, in order, each as UTF-8, read from the system's
// command line. An argument with an unpaired surrogate becomes "" in its place.
std::vector<std::string> CommandLineArguments();

// One argument written so that the C runtime's command-line split gives it back unchanged.
std::wstring QuoteArgument(const std::wstring& argument);

} // namespace velk::win32
