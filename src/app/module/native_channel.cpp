#include "app/module/native_channel.h"

#include <coroutine>
#include <memory>
#include <optional>

#include "channel/channels.h"
#include "channel/method_channel.h"

namespace velk {

namespace {

channel::BinaryMessenger*& messengerSlot()
{
    static channel::BinaryMessenger* messenger = nullptr;
    return messenger;
}

// Waits for the answer of one call; the host may answer at once or later.
class CallAwaiter {
public:
    CallAwaiter(channel::BinaryMessenger* messenger, std::string method, channel::Value argument)
        : m_messenger(messenger)
        , m_method(std::move(method))
        , m_argument(std::move(argument))
        , m_state(std::make_shared<State>())
    {
    }

    bool await_ready() const noexcept { return m_messenger == nullptr; }

    bool await_suspend(std::coroutine_handle<> waiting)
    {
        m_state->waiting = waiting;
        channel::MethodChannel channel(*m_messenger, channel::kVersionChannel);
        channel.invokeMethod(m_method, std::move(m_argument),
                             [state = m_state](channel::MethodResult result) {
                                 state->result = std::move(result);
                                 if (state->suspended) {
                                     state->waiting.resume();
                                 }
                             });
        // Answered already: go on without suspending.
        m_state->suspended = !m_state->result.has_value();
        return m_state->suspended;
    }

    channel::MethodResult await_resume()
    {
        if (!m_state->result) {
            return channel::MethodResult::notImplemented();
        }
        return std::move(*m_state->result);
    }

private:
    struct State {
        std::coroutine_handle<> waiting;
        std::optional<channel::MethodResult> result;
        bool suspended = false;
    };

    channel::BinaryMessenger* m_messenger;
    std::string m_method;
    channel::Value m_argument;
    std::shared_ptr<State> m_state;
};

} // namespace

void NativeChannel::attach(channel::BinaryMessenger* messenger)
{
    messengerSlot() = messenger;
}

QCoro::Task<channel::MethodResult> NativeChannel::invoke(std::string method, channel::Value argument)
{
    co_return co_await CallAwaiter(messengerSlot(), std::move(method), std::move(argument));
}

std::string describeResult(const channel::MethodResult& result)
{
    switch (result.kind()) {
    case channel::MethodResult::Kind::Success:
        return "success";
    case channel::MethodResult::Kind::Error:
        return result.errorCode() + ": " + result.errorMessage().value_or("");
    case channel::MethodResult::Kind::NotImplemented:
        break;
    }
    return "not implemented";
}

} // namespace velk
