#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace velk::channel {

// Carries opaque messages between the two ends, addressed by channel name. Each message gets exactly one
// reply; an empty reply means nobody on the other end handles the channel.
class BinaryMessenger {
public:
    using ReplyCallback = std::function<void(std::vector<std::uint8_t> reply)>;
    using MessageHandler = std::function<void(std::vector<std::uint8_t> message, ReplyCallback reply)>;

    virtual ~BinaryMessenger() = default;

    // `onReply` may be empty when the sender does not care about the answer.
    virtual void send(const std::string& channel, std::vector<std::uint8_t> message,
                      ReplyCallback onReply) = 0;
    // Replaces the channel's handler; an empty handler removes it.
    virtual void setMessageHandler(const std::string& channel, MessageHandler handler) = 0;
};

} // namespace velk::channel
