#pragma once

#include <string>

#include "channel/value.h"

namespace velk::channel {

// A request to run `method` on the other end of a channel.
struct MethodCall {
    std::string method;
    Value argument;

    friend bool operator==(const MethodCall&, const MethodCall&) = default;
};

} // namespace velk::channel
