#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "channel/method_call.h"
#include "channel/method_result.h"
#include "channel/value.h"

namespace velk::channel {

// Envelopes for method calls and their replies, built from StandardCodec values.
//
// A call is the method name followed by the argument. A reply is byte 0 and the result, or byte 1 and the
// error code, message (string or null) and details; an empty reply means the method is not implemented.
// Decoding throws CodecError for anything else, including bytes left over after the envelope.
class StandardMethodCodec {
public:
    static std::vector<std::uint8_t> encodeMethodCall(const MethodCall& call);
    static MethodCall decodeMethodCall(std::span<const std::uint8_t> data);

    static std::vector<std::uint8_t> encodeSuccess(const Value& result);
    static std::vector<std::uint8_t> encodeError(const std::string& code,
                                                 const std::optional<std::string>& message = std::nullopt,
                                                 const Value& details = {});
    static std::vector<std::uint8_t> encodeNotImplemented() { return {}; }
    static MethodResult decodeReply(std::span<const std::uint8_t> data);
};

} // namespace velk::channel
