/*
 * Packs method calls and replies into single buffers by writing StandardCodec values one after
 * another, and unpacks them in the same order. One offset runs through the whole message while
 * decoding, each read starting where the last ended, and a final check refuses leftover bytes.
 * Wrong types are reported as CodecError, like malformed bytes.
 */
#include "channel/standard_method_codec.h"

#include <string>
#include <utility>

#include "channel/codec_error.h"
#include "channel/standard_codec.h"

namespace velk::channel {

namespace {

constexpr std::uint8_t kSuccessEnvelope = 0;
constexpr std::uint8_t kErrorEnvelope = 1;

} // namespace

std::vector<std::uint8_t> StandardMethodCodec::encodeMethodCall(const MethodCall& call) {
    std::vector<std::uint8_t> out;
    StandardCodec::writeValue(out, Value(call.method));
    StandardCodec::writeValue(out, call.argument);
    return out;
}

MethodCall StandardMethodCodec::decodeMethodCall(std::span<const std::uint8_t> data) {
    std::size_t offset = 0;
    Value method = StandardCodec::readValue(data, offset);
    // Points into method, which therefore has to stay alive and unchanged until the name is copied
    // in the return statement.
    const std::string* name = method.asString();
    if (!name) {
        throw CodecError("method name is not a string");
    }
    Value argument = StandardCodec::readValue(data, offset);
    StandardCodec::expectEnd(data, offset);
    return MethodCall{*name, std::move(argument)};
}

std::vector<std::uint8_t> StandardMethodCodec::encodeSuccess(const Value& result) {
    // The envelope byte counts towards alignment. For a double it is byte 0 and the tag byte 1, so
    // 6 bytes of padding follow and the number starts at byte 8.
    std::vector<std::uint8_t> out{kSuccessEnvelope};
    StandardCodec::writeValue(out, result);
    return out;
}

std::vector<std::uint8_t> StandardMethodCodec::encodeError(const std::string& code,
                                                           const std::optional<std::string>& message,
                                                           const Value& details) {
    std::vector<std::uint8_t> out{kErrorEnvelope};
    StandardCodec::writeValue(out, Value(code));
    // A missing message is written as null, not left out, so that details stays the third value.
    StandardCodec::writeValue(out, message ? Value(*message) : Value());
    StandardCodec::writeValue(out, details);
    return out;
}

MethodResult StandardMethodCodec::decodeReply(std::span<const std::uint8_t> data) {
    // Has to come before data[0], which does not exist in an empty reply.
    if (data.empty()) {
        return MethodResult::notImplemented();
    }
    // Skips the envelope byte, while the reads still get all of data to keep the alignment right.
    std::size_t offset = 1;
    switch (data[0]) {
    case kSuccessEnvelope: {
        Value result = StandardCodec::readValue(data, offset);
        StandardCodec::expectEnd(data, offset);
        return MethodResult::success(std::move(result));
    }
    case kErrorEnvelope: {
        Value code = StandardCodec::readValue(data, offset);
        if (!code.isString()) {
            throw CodecError("error code is not a string");
        }
        Value message = StandardCodec::readValue(data, offset);
        if (!message.isString() && !message.isNull()) {
            throw CodecError("error message is neither a string nor null");
        }
        Value details = StandardCodec::readValue(data, offset);
        StandardCodec::expectEnd(data, offset);
        std::optional<std::string> text;
        // A null message yields no string here and leaves text unset, which keeps it distinct from
        // an empty message.
        if (const std::string* messageText = message.asString()) {
            text = *messageText;
        }
        // The dereference relies on the isString() check above.
        return MethodResult::error(*code.asString(), std::move(text), std::move(details));
    }
    default:
        throw CodecError("unknown reply envelope " + std::to_string(data[0]));
    }
}

} // namespace velk::channel
