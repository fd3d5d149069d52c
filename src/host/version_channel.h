#pragma once

#include "channel/method_call.h"
#include "channel/method_channel.h"
#include "channel/method_reply.h"
#include "platform/native/version_dispatch.h"

namespace velk {

// The host's side of the version channel: starts programs, ends the game, makes the desktop
// shortcut and tells where the launcher lives.
class VersionChannel {
public:
    static constexpr const auto& kStartFailed = native::kStartFailed;
    static constexpr const auto& kShortcutFailed = native::kShortcutFailed;

    explicit VersionChannel(channel::BinaryMessenger& messenger);

    static void handle(const channel::MethodCall& call, channel::MethodReply& reply);

private:
    channel::MethodChannel m_channel;
};

} // namespace velk
