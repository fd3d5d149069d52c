// The hand-over of a second start's arguments, read from a socket anyone of this user can write
// to: a message either yields arguments or is refused, and arguments travel unchanged.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "channel/codec_error.h"
#include "check.h"
#include "platform/native/process_info.h"
#include "platform/native/single_instance.h"

using velk::native::decodeHandOver;
using velk::native::encodeHandOver;

namespace {

void roundTrip(const std::vector<std::string>& arguments)
{
    std::vector<std::uint8_t> message;
    try {
        message = encodeHandOver(arguments);
    } catch (const velk::channel::CodecError&) {
        // Only text that is not UTF-8 has no message form (the command line never hands any over).
        bool allText = true;
        for (const std::string& argument : arguments) {
            allText = allText && velk::native::isValidUtf8(argument);
        }
        FUZZ_CHECK(!allText);
        return;
    }
    std::size_t needed = 0;
    const std::optional<std::vector<std::string>> decoded = decodeHandOver(message, needed);
    FUZZ_CHECK(needed == message.size());
    // The receiver refuses what is too long for a hand-over; the sender does not send it.
    FUZZ_CHECK(decoded.has_value() == (message.size() <= velk::native::kMaxHandOverBytes));
    FUZZ_CHECK(!decoded || *decoded == arguments);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::vector<std::uint8_t> message(data, data + size);
    std::size_t needed = 0;
    if (const std::optional<std::vector<std::string>> arguments = decodeHandOver(message, needed)) {
        FUZZ_CHECK(needed == message.size());
        roundTrip(*arguments);
    }
    // As a sender: the bytes, cut at each zero byte, are the arguments.
    std::vector<std::string> arguments;
    std::string current;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            arguments.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    if (size > 0) {
        arguments.push_back(current);
    }
    roundTrip(arguments);
    return 0;
}
