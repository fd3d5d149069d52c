// The Windows command-line split that starts the game: whatever the line, quoting each argument
// back the way Windows programs do and splitting again gives the same arguments.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "check.h"
#include "platform/native/processes.h"

namespace {

// The program name has no escapes: quoted, it ends at the next quote. A name that came out of a
// split holds a quote only when it was not quoted, and then holds no blank.
std::string quoteProgram(const std::string& program)
{
    if (program.empty() || program.find_first_of(" \t") != std::string::npos) {
        return '"' + program + '"';
    }
    return program;
}

// The C runtime's rule, as the Windows layer writes arguments: backslashes count only in front of
// a quote, where each is doubled and the quote escaped.
std::string quoteArgument(const std::string& argument)
{
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
        return argument;
    }
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, '\\');
    quoted += '"';
    return quoted;
}

std::string describe(const std::vector<std::string>& list)
{
    std::string out;
    for (const std::string& item : list) {
        out += '[' + item + "] ";
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string line(reinterpret_cast<const char*>(data), size);
    for (const bool firstIsProgram : {true, false}) {
        const std::vector<std::string> arguments = velk::native::splitCommandLine(line, firstIsProgram);
        std::string quoted;
        for (std::size_t i = 0; i < arguments.size(); ++i) {
            if (i > 0) {
                quoted += ' ';
            }
            quoted += i == 0 && firstIsProgram ? quoteProgram(arguments[i]) : quoteArgument(arguments[i]);
        }
        const std::vector<std::string> again = velk::native::splitCommandLine(quoted, firstIsProgram);
        FUZZ_CHECK_SAYING(again == arguments,
                          describe(arguments) + "became " + describe(again) + "via " + quoted);
    }
    return 0;
}
