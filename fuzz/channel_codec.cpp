// The channel's binary codec, fed by another process: any bytes either decode or are refused with
// CodecError, and whatever decodes encodes again to something that decodes to the same.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "channel/codec_error.h"
#include "channel/standard_codec.h"
#include "channel/standard_method_codec.h"
#include "check.h"

using velk::channel::CodecError;
using velk::channel::MethodCall;
using velk::channel::MethodResult;
using velk::channel::StandardCodec;
using velk::channel::StandardMethodCodec;
using velk::channel::Value;

namespace {

void value(std::span<const std::uint8_t> bytes)
{
    Value decoded;
    try {
        decoded = StandardCodec::decode(bytes);
    } catch (const CodecError&) {
        return;
    }
    const std::vector<std::uint8_t> encoded = StandardCodec::encode(decoded);
    FUZZ_CHECK(StandardCodec::decode(encoded) == decoded);
    // Equal values encode to equal bytes.
    FUZZ_CHECK(StandardCodec::encode(StandardCodec::decode(encoded)) == encoded);
}

void methodCall(std::span<const std::uint8_t> bytes)
{
    MethodCall call;
    try {
        call = StandardMethodCodec::decodeMethodCall(bytes);
    } catch (const CodecError&) {
        return;
    }
    const std::vector<std::uint8_t> encoded = StandardMethodCodec::encodeMethodCall(call);
    FUZZ_CHECK(StandardMethodCodec::decodeMethodCall(encoded) == call);
}

void reply(std::span<const std::uint8_t> bytes)
{
    MethodResult result;
    try {
        result = StandardMethodCodec::decodeReply(bytes);
    } catch (const CodecError&) {
        return;
    }
    std::vector<std::uint8_t> encoded;
    switch (result.kind()) {
    case MethodResult::Kind::Success:
        encoded = StandardMethodCodec::encodeSuccess(result.value());
        break;
    case MethodResult::Kind::Error:
        encoded = StandardMethodCodec::encodeError(result.errorCode(), result.errorMessage(),
                                                   result.errorDetails());
        break;
    case MethodResult::Kind::NotImplemented:
        encoded = StandardMethodCodec::encodeNotImplemented();
        break;
    }
    FUZZ_CHECK(StandardMethodCodec::decodeReply(encoded) == result);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The same bytes as a bare value, a call and a reply: the three share the value reader but
    // start it at different offsets, which moves the doubles' alignment.
    const std::span<const std::uint8_t> bytes(data, size);
    value(bytes);
    methodCall(bytes);
    reply(bytes);
    return 0;
}
