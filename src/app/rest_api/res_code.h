#pragma once

#include <QJsonObject>

namespace velk {

// What the authentication API's "resCode" tells the launcher.
enum class ResCode {
    // "S01": "result" holds the payload.
    success,
    // "E01", "FL1", "F01": the session is no longer valid.
    sessionExpired,
    // Any other code, a missing one included: the request failed.
    other
};

// The meaning of the "resCode" in an answer's body. Codes are compared exactly, case included.
ResCode resCodeOf(const QJsonObject& body);

} // namespace velk
