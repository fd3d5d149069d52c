#pragma once

#include <filesystem>

namespace velk::crash {

// Makes a fatal fault leave a file in `folder` for the next start to report: on Windows a
// minidump (thread and module lists, no memory) of an unhandled exception, elsewhere the stack of
// a fatal signal as text. The file is named `crash-<UTC date>-<UTC time>-<process>` with `.dmp` or
// `.txt`. Everything the fault needs is set up here, early, since a crashing process can do
// little safely. `version` must outlive the process (a string literal).
void installHandler(const std::filesystem::path& folder, const char* version);

} // namespace velk::crash
