/*
 * Converts between UTF-16 and UTF-8 in two system calls: the first only measures, the second fills
 * a string of exactly that size.
 */
#include "platform/win32/text.h"

#include <windows.h>

namespace velk::win32 {

std::string ToUtf8(std::wstring_view text)
{
    // The system call rejects a length of zero, so empty text is answered here.
    if (text.empty()) {
        return {};
    }
    const int length = static_cast<int>(text.size());
    const int size =
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length, nullptr, 0, nullptr, nullptr);
    // The strict flag makes invalid text measure as zero.
    if (size <= 0) {
        return {};
    }
    std::string result(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length, result.data(), size, nullptr,
                        nullptr);
    return result;
}

std::wstring ToUtf16(std::string_view text)
{
    if (text.empty()) {
        return {};
    }
    const int length = static_cast<int>(text.size());
    // The explicit length keeps a terminating null out of the measured size.
    const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
    if (size <= 0) {
        return {};
    }
    std::wstring result(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, result.data(), size);
    return result;
}

} // namespace velk::win32
