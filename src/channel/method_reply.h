#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "channel/value.h"

namespace velk::channel {

// The answering side's handle on one incoming call; the caller hears exactly one answer.
//
// The first of success(), error() and notImplemented() answers and returns true; later calls are ignored and
// return false, in debug builds too, so a handler may race a timeout against real work. A reply destroyed
// without an answer sends "not implemented", so no caller waits forever. Move the reply out of the handler to
// answer later; the moved-from object then no longer answers.
class MethodReply {
public:
    using Sender = std::function<void(std::vector<std::uint8_t> envelope)>;

    explicit MethodReply(Sender sender);
    MethodReply(MethodReply&& other) noexcept;
    // Answers this reply with "not implemented" first if it is still open.
    MethodReply& operator=(MethodReply&& other) noexcept;
    MethodReply(const MethodReply&) = delete;
    MethodReply& operator=(const MethodReply&) = delete;
    ~MethodReply();

    // A result or details that cannot be encoded turn into an error with kChannelErrorCode, because the
    // caller must get an answer either way.
    bool success(const Value& result = {});
    bool error(const std::string& code, const std::optional<std::string>& message = std::nullopt,
               const Value& details = {});
    bool notImplemented();

    bool isAnswered() const { return !m_sender; }

private:
    bool send(std::vector<std::uint8_t> envelope);

    // Empty once answered or moved from.
    Sender m_sender;
};

} // namespace velk::channel
