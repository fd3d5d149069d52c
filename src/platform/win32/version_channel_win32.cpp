/*
 * Hands version channel calls to the shared dispatcher together with the platform's operations,
 * built at first use and then kept.
 */
#include "platform/win32/version_channel_win32.h"

namespace velk::win32 {

const native::VersionOperations& VersionOperations()
{
    static const native::VersionOperations operations = native::platformVersionOperations();
    return operations;
}

void HandleVersionCall(const channel::MethodCall& call, channel::MethodReply& reply)
{
    native::handleVersionCall(VersionOperations(), call, reply);
}

} // namespace velk::win32
