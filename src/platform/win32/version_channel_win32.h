#pragma once

#include "channel/method_call.h"
#include "channel/method_reply.h"
#include "platform/native/version_dispatch.h"

namespace velk::win32 {

// The host's handler of the version channel on Windows. Runs on the window's thread, which must be
// a single-threaded COM apartment for "createShortcut".
const native::VersionOperations& VersionOperations();
void HandleVersionCall(const channel::MethodCall& call, channel::MethodReply& reply);

} // namespace velk::win32
