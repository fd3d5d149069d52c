#pragma once

#include <functional>
#include <string>

#include "channel/method_call.h"
#include "channel/method_reply.h"

namespace velk::native {

inline constexpr char kStartFailed[] = "Start new version Failed.";
inline constexpr char kShortcutFailed[] = "Create Shortcut Failed.";

// What the version channel's methods do on one platform. The dispatch below owns the method names,
// the argument checks and the replies, so every host answers the module alike.
struct VersionOperations {
    std::function<bool(const std::string& commandLine)> startProgram;
    std::function<bool(const std::string& imageName)> killImage;
    std::function<bool(const std::string& target, const std::string& linkName)> createShortcut;
    std::function<std::string()> modulePath;
    std::function<std::string()> programFilesPath;
    // Hears why a call's argument was refused, for the host's log; may be empty.
    std::function<void(const std::string& why)> refused;
};

// The operations of the platform this is built for: its program start, task kill (waiting at most
// 1000 ms), desktop shortcut and path queries.
VersionOperations platformVersionOperations(std::function<void(const std::string& why)> refused = {});

// Answers one call exactly once. Names are matched exactly, case included; any other name gets the
// empty (not implemented) reply. An argument that is not a map or lacks a text the method reads gets
// the method's error reply with the reason as its details.
void handleVersionCall(const VersionOperations& operations, const channel::MethodCall& call,
                       channel::MethodReply& reply);

} // namespace velk::native
