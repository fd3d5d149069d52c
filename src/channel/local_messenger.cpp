/*
 * Looks up the handler registered under a channel name and runs it on the sender's own stack,
 * passing it the message and the callback to answer through.
 */
#include "channel/local_messenger.h"

#include <utility>

namespace velk::channel {

void LocalMessenger::send(const std::string& channel, std::vector<std::uint8_t> message,
                          ReplyCallback onReply) {
    // Replaced by a no-op so that the calls below, and the handler, always receive something
    // callable.
    if (!onReply) {
        onReply = [](std::vector<std::uint8_t>) {};
    }
    const auto found = m_handlers.find(channel);
    if (found == m_handlers.end()) {
        // StandardMethodCodec decodes an empty reply as not implemented.
        onReply({});
        return;
    }
    // A copy, because the handler may replace or remove itself while it runs.
    const MessageHandler handler = found->second;
    handler(std::move(message), std::move(onReply));
}

void LocalMessenger::setMessageHandler(const std::string& channel, MessageHandler handler) {
    if (handler) {
        m_handlers[channel] = std::move(handler);
    } else {
        m_handlers.erase(channel);
    }
}

bool LocalMessenger::hasHandler(const std::string& channel) const {
    return m_handlers.contains(channel);
}

} // namespace velk::channel
