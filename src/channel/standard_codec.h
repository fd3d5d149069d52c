#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "channel/value.h"

namespace velk::channel {

// The binary form of a Value shared by both ends of a channel.
//
// Every value starts with a one-byte type tag; numbers are little-endian; strings, byte arrays, lists and
// maps carry a compact size (one byte below 254, else 254 + uint16 or 255 + uint32). Doubles are aligned to
// 8 bytes from the start of the buffer, so the position of a value inside a larger message matters.
//
// Decoding accepts sizes and integers written wider than needed, but rejects anything that is not a complete,
// valid message with CodecError: it never reads past the input and sizes each allocation by the bytes that
// are actually there. Strings must be valid UTF-8 in both directions, so nothing is sent that the other end
// would refuse.
class StandardCodec {
public:
    // Lists and maps may nest this deep; deeper input is refused rather than risking the stack.
    static constexpr int kMaxDepth = 64;

    static std::vector<std::uint8_t> encode(const Value& value);
    // The whole of `data` must be exactly one value.
    static Value decode(std::span<const std::uint8_t> data);

    // For envelopes that hold several values in one buffer: alignment counts from the start of `out` and
    // `data`, so they must be the whole message, not just the part after the envelope header.
    static void writeValue(std::vector<std::uint8_t>& out, const Value& value);
    // Reads the value starting at `offset` and moves `offset` past it.
    static Value readValue(std::span<const std::uint8_t> data, std::size_t& offset);
    // Throws unless `offset` is the end of `data`.
    static void expectEnd(std::span<const std::uint8_t> data, std::size_t offset);
};

} // namespace velk::channel
