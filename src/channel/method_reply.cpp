#include "channel/method_reply.h"

#include <string>
#include <utility>

#include "channel/codec_error.h"
#include "channel/method_result.h"
#include "channel/standard_method_codec.h"

namespace velk::channel {

namespace {

std::vector<std::uint8_t> encodingFailure(const CodecError& failure) {
    return StandardMethodCodec::encodeError(kChannelErrorCode,
                                            std::string("the reply could not be encoded: ") + failure.what());
}

} // namespace

MethodReply::MethodReply(Sender sender)
    : m_sender(std::move(sender)) {}

MethodReply::MethodReply(MethodReply&& other) noexcept
    : m_sender(std::exchange(other.m_sender, nullptr)) {}

MethodReply& MethodReply::operator=(MethodReply&& other) noexcept {
    if (this != &other) {
        try {
            notImplemented();
        } catch (...) {
            // Assignment cannot report a failing transport; the old caller is then simply not answered.
        }
        m_sender = std::exchange(other.m_sender, nullptr);
    }
    return *this;
}

MethodReply::~MethodReply() {
    try {
        notImplemented();
    } catch (...) {
        // A destructor must not throw; a transport that fails here cannot deliver the answer anyway.
    }
}

bool MethodReply::success(const Value& result) {
    if (isAnswered()) {
        return false;
    }
    std::vector<std::uint8_t> envelope;
    try {
        envelope = StandardMethodCodec::encodeSuccess(result);
    } catch (const CodecError& failure) {
        envelope = encodingFailure(failure);
    }
    return send(std::move(envelope));
}

bool MethodReply::error(const std::string& code, const std::optional<std::string>& message,
                        const Value& details) {
    if (isAnswered()) {
        return false;
    }
    std::vector<std::uint8_t> envelope;
    try {
        envelope = StandardMethodCodec::encodeError(code, message, details);
    } catch (const CodecError& failure) {
        envelope = encodingFailure(failure);
    }
    return send(std::move(envelope));
}

bool MethodReply::notImplemented() {
    return send(StandardMethodCodec::encodeNotImplemented());
}

bool MethodReply::send(std::vector<std::uint8_t> envelope) {
    if (isAnswered()) {
        return false;
    }
    // Closed before sending, so that a sender which re-enters this reply cannot answer twice.
    const Sender sender = std::exchange(m_sender, nullptr);
    sender(std::move(envelope));
    return true;
}

} // namespace velk::channel
