#pragma once

#include <string>

#include <qcoro/qcorotask.h>

#include "channel/method_result.h"
#include "channel/value.h"

namespace velk {

namespace channel {
class BinaryMessenger;
}

// The module's end of the version channel to the host.
class NativeChannel {
public:
    static void attach(channel::BinaryMessenger* messenger);

    // The host's answer; "not implemented" when there is no host to ask.
    static QCoro::Task<channel::MethodResult> invoke(std::string method, channel::Value argument);
};

// "code: message" of an error answer, or what else came back, for reports.
std::string describeResult(const channel::MethodResult& result);

} // namespace velk
