/*
 * Turns a Value into tagged bytes and back. Writing recurses through writeValueAt, which appends
 * to the caller's buffer; reading recurses through Reader, which moves one offset across the
 * caller's bytes. Both directions share the tags, size markers, padding rule, UTF-8 check and
 * depth limit, so a change on one side has to be matched on the other. The public functions wrap
 * these two, either for a whole message or for one value at a position inside a larger one.
 */
#include "channel/standard_codec.h"

#include <bit>
#include <limits>
#include <string>
#include <string_view>

#include "channel/codec_error.h"

namespace velk::channel {

namespace {

// These numbers are the wire format and must stay the same on both ends. The gaps, 5 and 9 to 11,
// are refused by the reader as unknown tags.
enum Tag : std::uint8_t {
    kNull = 0,
    kTrue = 1,
    kFalse = 2,
    kInt32 = 3,
    kInt64 = 4,
    kFloat64 = 6,
    kString = 7,
    kBytes = 8,
    kList = 12,
    kMap = 13,
};

// A first size byte below 254 is the size itself, so these two values are free to announce a wider
// field.
constexpr std::uint8_t kSize16Marker = 254;
constexpr std::uint8_t kSize32Marker = 255;
constexpr std::size_t kDoubleAlignment = 8;

// The outer remainder turns a full step into none: with alignment 8, offset 13 needs 3 bytes,
// while offset 16 gives 8 - 0 = 8 and then 0.
std::size_t paddingBefore(std::size_t offset, std::size_t alignment) {
    return (alignment - offset % alignment) % alignment;
}

// Rebuilds each code point from its lead and continuation bytes, then checks its range. C3 A9
// gives (3 << 6) | 0x29 = 0xE9, which is accepted; C0 80 gives 0, below the two-byte minimum of
// 0x80, and is refused. Empty text is valid.
bool isValidUtf8(std::span<const std::uint8_t> text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const std::uint8_t lead = text[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        std::uint32_t codePoint = 0;
        // The least code point that needs this length; anything lower is an overlong form.
        std::uint32_t smallest = 0;
        if ((lead & 0xE0) == 0xC0) {
            length = 2;
            codePoint = lead & 0x1F;
            smallest = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            codePoint = lead & 0x0F;
            smallest = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            codePoint = lead & 0x07;
            smallest = 0x10000;
        } else {
            // A continuation byte without a lead (0x80 to 0xBF), or a lead of 0xF8 and above.
            return false;
        }
        // Keeps text[i + k] below in bounds when the text stops in the middle of a sequence. The
        // subtraction cannot wrap because i is less than the size here.
        if (text.size() - i < length) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const std::uint8_t continuation = text[i + k];
            if ((continuation & 0xC0) != 0x80) {
                return false;
            }
            codePoint = (codePoint << 6) | (continuation & 0x3F);
        }
        // Overlong forms and surrogates would let two different byte strings mean the same text.
        if (codePoint < smallest || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

// The span borrows the string's storage, so the string must outlive it.
std::span<const std::uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Lowest byte first. byteCount may be at most 8, since a larger one would shift by 64 bits or
// more.
void putLittleEndian(std::vector<std::uint8_t>& out, std::uint64_t value, int byteCount) {
    for (int i = 0; i < byteCount; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// Picks the shortest form: 253 is the single byte FD, 254 becomes FE FE 00, 300 becomes FE 2C 01
// and 65536 becomes FF 00 00 01 00.
void writeSize(std::vector<std::uint8_t>& out, std::size_t size) {
    if (size < kSize16Marker) {
        out.push_back(static_cast<std::uint8_t>(size));
    } else if (size <= std::numeric_limits<std::uint16_t>::max()) {
        out.push_back(kSize16Marker);
        putLittleEndian(out, size, 2);
    } else if (size <= std::numeric_limits<std::uint32_t>::max()) {
        out.push_back(kSize32Marker);
        putLittleEndian(out, size, 4);
    } else {
        throw CodecError("size " + std::to_string(size) + " does not fit into a message");
    }
}

// depth is the number of lists and maps around this value, 0 at the top. On failure, bytes already
// appended stay in out; StandardCodec::writeValue cuts them off.
void writeValueAt(std::vector<std::uint8_t>& out, const Value& value, int depth) {
    switch (value.type()) {
    case Value::Type::Null:
        out.push_back(kNull);
        return;
    case Value::Type::Bool:
        out.push_back(*value.asBool() ? kTrue : kFalse);
        return;
    case Value::Type::Int: {
        const std::int64_t number = *value.asInt();
        // The narrow form is used whenever the number fits, so 2147483647 takes 4 bytes after its
        // tag and 2147483648 takes 8.
        if (number >= std::numeric_limits<std::int32_t>::min() &&
            number <= std::numeric_limits<std::int32_t>::max()) {
            out.push_back(kInt32);
            putLittleEndian(out, static_cast<std::uint32_t>(static_cast<std::int32_t>(number)), 4);
        } else {
            out.push_back(kInt64);
            putLittleEndian(out, static_cast<std::uint64_t>(number), 8);
        }
        return;
    }
    case Value::Type::Double:
        out.push_back(kFloat64);
        // Measured after the tag is in the buffer. In an empty buffer the tag is byte 0, the
        // offset is 1, and 7 zero bytes put the number at byte 8.
        out.insert(out.end(), paddingBefore(out.size(), kDoubleAlignment), 0);
        putLittleEndian(out, std::bit_cast<std::uint64_t>(*value.asDouble()), 8);
        return;
    case Value::Type::String: {
        const std::span<const std::uint8_t> text = bytesOf(*value.asString());
        if (!isValidUtf8(text)) {
            throw CodecError("string is not valid UTF-8");
        }
        out.push_back(kString);
        writeSize(out, text.size());
        out.insert(out.end(), text.begin(), text.end());
        return;
    }
    case Value::Type::Bytes: {
        const Value::Bytes& bytes = *value.asBytes();
        out.push_back(kBytes);
        writeSize(out, bytes.size());
        out.insert(out.end(), bytes.begin(), bytes.end());
        return;
    }
    case Value::Type::List:
    case Value::Type::Map:
        // Containers at depths 0 to 63 pass, which makes 64 levels; a 65th is refused. Plain
        // values are not checked, so the innermost container may still hold them at depth 64.
        if (depth >= StandardCodec::kMaxDepth) {
            throw CodecError("lists and maps nest deeper than " + std::to_string(StandardCodec::kMaxDepth));
        }
        if (const Value::List* list = value.asList()) {
            out.push_back(kList);
            writeSize(out, list->size());
            for (const Value& element : *list) {
                writeValueAt(out, element, depth + 1);
            }
        } else {
            const Value::Map& map = *value.asMap();
            out.push_back(kMap);
            writeSize(out, map.size());
            // Keys go through the same path as values, so a key may be of any type, even a
            // container.
            for (const auto& [key, element] : map) {
                writeValueAt(out, key, depth + 1);
                writeValueAt(out, element, depth + 1);
            }
        }
        return;
    }
    throw CodecError("value of unknown type");
}

// A cursor over borrowed bytes, which must outlive it. m_offset stays at or below the data size:
// the constructor checks it and take() moves it only after a bounds check. That is why remaining()
// cannot wrap around.
class Reader {
public:
    Reader(std::span<const std::uint8_t> data, std::size_t offset)
        : m_data(data)
        , m_offset(offset) {
        if (m_offset > m_data.size()) {
            fail("read starts past the end");
        }
    }

    std::size_t offset() const { return m_offset; }

    Value readValue(int depth) {
        // Remembered so that an unknown tag is reported at its own position instead of the byte
        // after it.
        const std::size_t tagOffset = m_offset;
        const std::uint8_t tag = readByte();
        switch (tag) {
        case kNull:
            return Value();
        case kTrue:
            return Value(true);
        case kFalse:
            return Value(false);
        case kInt32:
            // The step through int32_t restores the sign before widening: FF FF FF FF becomes -1,
            // not 4294967295.
            return Value(static_cast<std::int32_t>(static_cast<std::uint32_t>(readLittleEndian(4))));
        case kInt64:
            return Value(static_cast<std::int64_t>(readLittleEndian(8)));
        case kFloat64:
            // Mirrors the writer: the tag is already consumed and the offset counts from the start
            // of the whole buffer. The padding bytes are skipped without looking at their values.
            take(paddingBefore(m_offset, kDoubleAlignment));
            return Value(std::bit_cast<double>(readLittleEndian(8)));
        case kString: {
            const std::span<const std::uint8_t> text = take(readSize());
            if (!isValidUtf8(text)) {
                fail("string is not valid UTF-8");
            }
            // Copied out, so the result does not depend on the input buffer.
            return Value(std::string(text.begin(), text.end()));
        }
        case kBytes: {
            const std::span<const std::uint8_t> bytes = take(readSize());
            return Value(Value::Bytes(bytes.begin(), bytes.end()));
        }
        case kList: {
            enterContainer(depth);
            const std::size_t count = readSize();
            // Every element takes at least one byte, which bounds the reservation by the input itself.
            if (count > remaining()) {
                fail("list claims more elements than bytes remain");
            }
            Value::List list;
            list.reserve(count);
            for (std::size_t i = 0; i < count; ++i) {
                list.push_back(readValue(depth + 1));
            }
            return Value(std::move(list));
        }
        case kMap: {
            enterContainer(depth);
            const std::size_t count = readSize();
            // An entry is a key and a value, at least two bytes. Dividing the remaining bytes,
            // rather than doubling the count, cannot overflow: 5 bytes left allow at most 2
            // entries.
            if (count > remaining() / 2) {
                fail("map claims more entries than bytes remain");
            }
            Value::Map map;
            map.reserve(count);
            for (std::size_t i = 0; i < count; ++i) {
                // Two separate statements fix the order, key before element; as arguments of one
                // call they could be read in either order.
                Value key = readValue(depth + 1);
                Value element = readValue(depth + 1);
                // Repeated keys are kept as separate entries in the order read.
                map.emplace_back(std::move(key), std::move(element));
            }
            return Value(std::move(map));
        }
        default:
            m_offset = tagOffset;
            fail("unknown type tag " + std::to_string(tag));
        }
    }

private:
    std::size_t remaining() const { return m_data.size() - m_offset; }

    [[noreturn]] void fail(const std::string& what) const {
        throw CodecError(what + " (at byte " + std::to_string(m_offset) + ")");
    }

    // All reading passes through here, so this is the one bounds check for tags, numbers, padding
    // and contents. On failure the offset does not move.
    std::span<const std::uint8_t> take(std::size_t count) {
        if (count > remaining()) {
            fail("message ends early");
        }
        const std::span<const std::uint8_t> bytes = m_data.subspan(m_offset, count);
        m_offset += count;
        return bytes;
    }

    std::uint8_t readByte() { return take(1)[0]; }

    std::uint64_t readLittleEndian(std::size_t byteCount) {
        const std::span<const std::uint8_t> bytes = take(byteCount);
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < byteCount; ++i) {
            // Widened before the shift, because a shifted byte would otherwise be an int, too
            // narrow for the upper bytes of an 8-byte number.
            value |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
        }
        return value;
    }

    std::size_t readSize() {
        const std::uint8_t first = readByte();
        if (first == kSize16Marker) {
            return static_cast<std::size_t>(readLittleEndian(2));
        }
        if (first == kSize32Marker) {
            return static_cast<std::size_t>(readLittleEndian(4));
        }
        return first;
    }

    // The same limit as in writeValueAt, so nesting that can be written can also be read. It is
    // checked before the size is read or memory reserved.
    void enterContainer(int depth) const {
        if (depth >= StandardCodec::kMaxDepth) {
            fail("lists and maps nest deeper than " + std::to_string(StandardCodec::kMaxDepth));
        }
    }

    std::span<const std::uint8_t> m_data;
    std::size_t m_offset;
};

} // namespace

std::vector<std::uint8_t> StandardCodec::encode(const Value& value) {
    std::vector<std::uint8_t> out;
    writeValue(out, value);
    return out;
}

Value StandardCodec::decode(std::span<const std::uint8_t> data) {
    std::size_t offset = 0;
    Value value = readValue(data, offset);
    expectEnd(data, offset);
    return value;
}

void StandardCodec::writeValue(std::vector<std::uint8_t>& out, const Value& value) {
    // A failed write must not leave half a value behind in a buffer the caller may still use.
    const std::size_t start = out.size();
    // Catches everything, so a failed allocation is rolled back like a CodecError and then passed
    // on unchanged.
    try {
        writeValueAt(out, value, 0);
    } catch (...) {
        out.resize(start);
        throw;
    }
}

Value StandardCodec::readValue(std::span<const std::uint8_t> data, std::size_t& offset) {
    Reader reader(data, offset);
    Value value = reader.readValue(0);
    // Assigned only after a successful read; when reading throws, the caller's offset keeps its
    // old value.
    offset = reader.offset();
    return value;
}

void StandardCodec::expectEnd(std::span<const std::uint8_t> data, std::size_t offset) {
    // Tested first, because the subtraction in the message below would wrap for an offset past the
    // end.
    if (offset > data.size()) {
        throw CodecError("read position lies past the end of the message");
    }
    if (offset != data.size()) {
        throw CodecError(std::to_string(data.size() - offset) +
                         " unexpected bytes after the message (at byte " + std::to_string(offset) + ")");
    }
}

} // namespace velk::channel
