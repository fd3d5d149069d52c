#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velk::sim {

// One member of a JSON object as the services need it: scalars by kind and value, nested objects
// and arrays only by kind (no request body the services read goes deeper than one level).
struct JsonValue {
    enum class Kind { Null, Bool, Number, String, Array, Object };
    Kind kind = Kind::Null;
    std::string text; // the decoded string, the number as written, or "true"/"false"
};

// `text` as a JSON string literal, quotes included.
std::string jsonString(std::string_view text);

// The members of a text that holds exactly one JSON object; absent when it is anything else
// (another value, broken syntax, trailing bytes, or nesting deeper than a client would send).
// A member named twice keeps its last value.
std::optional<std::map<std::string, JsonValue>> readJsonObject(std::string_view text);

} // namespace velk::sim
