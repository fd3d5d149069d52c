#pragma once

#include <optional>
#include <string>

#include "channel/value.h"

namespace velk::channel {

// Error code for failures of the channel itself (undecodable call or reply, unencodable result), as opposed
// to errors a handler reports.
inline constexpr char kChannelErrorCode[] = "Channel";

// The outcome of a method call as the caller sees it.
class MethodResult {
public:
    enum class Kind { Success, Error, NotImplemented };

    // Not implemented: what a call yields when nobody answered it.
    MethodResult() = default;

    static MethodResult success(Value value = {});
    static MethodResult error(std::string code, std::optional<std::string> message = std::nullopt,
                              Value details = {});
    static MethodResult notImplemented();

    Kind kind() const { return m_kind; }
    bool isSuccess() const { return m_kind == Kind::Success; }
    bool isError() const { return m_kind == Kind::Error; }
    bool isNotImplemented() const { return m_kind == Kind::NotImplemented; }

    // The success value; null for other kinds.
    const Value& value() const { return m_value; }
    // The error parts; empty or null for other kinds.
    const std::string& errorCode() const { return m_errorCode; }
    const std::optional<std::string>& errorMessage() const { return m_errorMessage; }
    const Value& errorDetails() const { return m_errorDetails; }

    friend bool operator==(const MethodResult&, const MethodResult&) = default;

private:
    Kind m_kind = Kind::NotImplemented;
    Value m_value;
    std::string m_errorCode;
    std::optional<std::string> m_errorMessage;
    Value m_errorDetails;
};

} // namespace velk::channel
