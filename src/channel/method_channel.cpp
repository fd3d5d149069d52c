/*
 * Translates between method calls and the byte messages a BinaryMessenger carries. Outgoing calls
 * are encoded, sent and matched with a callback that decodes the reply; incoming ones are decoded
 * and passed to the handler with a MethodReply. Both lambdas own what they capture and hold no
 * pointer to the channel.
 */
#include "channel/method_channel.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "channel/codec_error.h"
#include "channel/standard_method_codec.h"

namespace velk::channel {

MethodChannel::MethodChannel(BinaryMessenger& messenger, std::string name)
    : m_messenger(messenger)
    , m_name(std::move(name)) {}

void MethodChannel::invokeMethod(const std::string& method, Value argument, ResultCallback onResult) {
    // Encoding comes first, so an argument that cannot be encoded throws before anything is sent.
    std::vector<std::uint8_t> message =
        StandardMethodCodec::encodeMethodCall(MethodCall{method, std::move(argument)});
    BinaryMessenger::ReplyCallback onReply;
    // Without onResult the callback stays empty and the reply is not decoded at all.
    if (onResult) {
        onReply = [onResult = std::move(onResult)](std::vector<std::uint8_t> reply) {
            MethodResult result;
            try {
                result = StandardMethodCodec::decodeReply(reply);
            } catch (const CodecError& failure) {
                result =
                    MethodResult::error(kChannelErrorCode, std::string("malformed reply: ") + failure.what());
            }
            // Kept outside the try, so a CodecError thrown by onResult itself is not reported as a
            // malformed reply.
            onResult(std::move(result));
        };
    }
    m_messenger.send(m_name, std::move(message), std::move(onReply));
}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler) {
    if (!handler) {
        m_messenger.setMessageHandler(m_name, nullptr);
        return;
    }
    m_messenger.setMessageHandler(
        m_name, [handler = std::move(handler)](std::vector<std::uint8_t> message,
                                               BinaryMessenger::ReplyCallback reply) {
            MethodCall call;
            try {
                call = StandardMethodCodec::decodeMethodCall(message);
            } catch (const CodecError& failure) {
                if (reply) {
                    reply(StandardMethodCodec::encodeError(
                        kChannelErrorCode, std::string("malformed method call: ") + failure.what()));
                }
                return;
            }
            // The raw callback moves in only after decoding succeeded, because the failure path
            // above needs it. An empty one makes the reply count as answered from the start.
            MethodReply methodReply(std::move(reply));
            handler(call, methodReply);
        });
}

} // namespace velk::channel
