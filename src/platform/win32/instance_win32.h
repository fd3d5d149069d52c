#pragma once

#include <optional>
#include <string>
#include <vector>

#include <windows.h>

namespace velk::win32 {

// Tells our hand-over apart from any other WM_COPYDATA a window may receive.
inline constexpr ULONG_PTR kHandOverTag = 0x564C4B48;

// The running launcher's side of WM_COPYDATA: the arguments of a second start, when the sender
// (wparam) is a window of the launcher's class and the data is a complete hand-over message.
// Anything else is not ours and is ignored.
std::optional<std::vector<std::string>> ReceiveHandOver(WPARAM wparam, LPARAM lparam);

// Sends the arguments to the running launcher's window from a window of our class; true when that
// window took them.
bool SendHandOver(HWND running, const std::vector<std::string>& arguments);

} // namespace velk::win32
