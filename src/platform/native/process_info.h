#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velk::native {

// "name version+build" from the program's own version information; empty when it has none.
std::string BuildWindowTitle();

// The arguments after the program name, in order, each as UTF-8. An argument that is not valid
// UTF-8 becomes "" in its place, so positions still line up.
std::vector<std::string> CommandLineArguments(int argc, const char* const* argv);

bool isValidUtf8(std::string_view text);

// The full path of the running executable.
std::string modulePath();

// The product version ("x.y.z+build") a program file names in its own version information, read
// without running it: its version resource on Windows, its package note on Linux. "" when it has
// none or cannot be read.
std::string programVersion(const std::string& path);
// Where programs for all users are installed.
std::string programFilesPath();

} // namespace velk::native
