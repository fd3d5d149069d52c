#pragma once

#include "channel/method_call.h"
#include "channel/method_channel.h"
#include "channel/method_reply.h"

namespace velk {

// The host's side of the version channel: starts programs, ends the game, makes the desktop
// shortcut and tells where the launcher lives.
class VersionChannel {
public:
    static constexpr char kStartFailed[] = "Start new version Failed.";
    static constexpr char kShortcutFailed[] = "Create Shortcut Failed.";

    explicit VersionChannel(channel::BinaryMessenger& messenger);

    static void handle(const channel::MethodCall& call, channel::MethodReply& reply);

private:
    channel::MethodChannel m_channel;
};

} // namespace velk
