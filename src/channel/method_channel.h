#pragma once

#include <functional>
#include <string>

#include "channel/binary_messenger.h"
#include "channel/method_call.h"
#include "channel/method_reply.h"
#include "channel/method_result.h"
#include "channel/value.h"

namespace velk::channel {

// Named method calls over a BinaryMessenger, encoded with StandardMethodCodec.
//
// The channel is only a handle: the handler it installs does not refer back to it, so the channel may be
// destroyed while the handler stays registered. The messenger must outlive the channel.
class MethodChannel {
public:
    using ResultCallback = std::function<void(MethodResult result)>;
    using MethodCallHandler = std::function<void(const MethodCall& call, MethodReply& reply)>;

    MethodChannel(BinaryMessenger& messenger, std::string name);

    const std::string& name() const { return m_name; }

    // Throws CodecError when the argument cannot be encoded. A reply that cannot be decoded reaches
    // `onResult` as an error with kChannelErrorCode. `onResult` may be empty.
    void invokeMethod(const std::string& method, Value argument, ResultCallback onResult);

    // Replaces the handler for incoming calls; an empty handler removes it. Calls that cannot be decoded are
    // answered with a kChannelErrorCode error and never reach the handler. A handler that throws leaves its
    // caller with "not implemented", sent as the reply unwinds, and the exception goes on to the messenger.
    void setMethodCallHandler(MethodCallHandler handler);

private:
    BinaryMessenger& m_messenger;
    std::string m_name;
};

} // namespace velk::channel
