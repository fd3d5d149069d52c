#pragma once

#include <string>
#include <string_view>

namespace velk::win32 {

// UTF-16 from the system to UTF-8 for everything else. Text that is not valid UTF-16 (an unpaired
// surrogate) gives "": a half character must not turn into some other text.
std::string ToUtf8(std::wstring_view text);

// UTF-8 to UTF-16 for the wide system calls; "" for text that is not valid UTF-8.
std::wstring ToUtf16(std::string_view text);

} // namespace velk::win32
