/*
 * Builds the outcomes of a call by filling in a default-constructed result, so the fields of other
 * kinds stay empty and equality is not disturbed by leftovers.
 */
#include "channel/method_result.h"

#include <utility>

namespace velk::channel {

MethodResult MethodResult::success(Value value) {
    MethodResult result;
    result.m_kind = Kind::Success;
    result.m_value = std::move(value);
    return result;
}

MethodResult MethodResult::error(std::string code, std::optional<std::string> message, Value details) {
    MethodResult result;
    result.m_kind = Kind::Error;
    result.m_errorCode = std::move(code);
    result.m_errorMessage = std::move(message);
    result.m_errorDetails = std::move(details);
    return result;
}

MethodResult MethodResult::notImplemented() {
    // The default kind is already NotImplemented.
    return MethodResult();
}

} // namespace velk::channel
