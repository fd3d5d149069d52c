/*
 * Searches maps by string key, one entry after another, and compares values by type first and
 * content second.
 */
#include "channel/value.h"

#include <bit>

namespace velk::channel {

const Value* Value::find(std::string_view key) const {
    const Map* map = asMap();
    if (!map) {
        return nullptr;
    }
    for (const auto& [entryKey, entryValue] : *map) {
        const std::string* name = entryKey.asString();
        // Keys of other types are passed over.
        if (name && *name == key) {
            return &entryValue;
        }
    }
    return nullptr;
}

bool operator==(const Value& a, const Value& b) {
    if (a.m_data.index() != b.m_data.index()) {
        return false;
    }
    if (const double* x = a.asDouble()) {
        return std::bit_cast<std::uint64_t>(*x) == std::bit_cast<std::uint64_t>(*b.asDouble());
    }
    // Lists and maps compare element by element through this same operator, so doubles nested
    // inside them also compare by bits.
    return a.m_data == b.m_data;
}

} // namespace velk::channel
