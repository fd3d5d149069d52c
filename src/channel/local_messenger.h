#pragma once

#include <functional>
#include <map>
#include <string>

#include "channel/binary_messenger.h"

namespace velk::channel {

// Both ends in one process: send() runs the handler at once, and the reply arrives whenever the handler
// answers, which may be before send() returns or later. Not thread-safe.
class LocalMessenger : public BinaryMessenger {
public:
    void send(const std::string& channel, std::vector<std::uint8_t> message, ReplyCallback onReply) override;
    void setMessageHandler(const std::string& channel, MessageHandler handler) override;

    bool hasHandler(const std::string& channel) const;

private:
    std::map<std::string, MessageHandler, std::less<>> m_handlers;
};

} // namespace velk::channel
