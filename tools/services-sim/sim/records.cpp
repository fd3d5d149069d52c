/*
 * Finds a request header whatever the letter case of the given name, by lowering the name to match
 * the lower-case keys of the map.
 */
#include "sim/records.h"

#include <algorithm>
#include <cctype>

namespace velk::sim {

std::optional<std::string> RequestRecord::header(std::string_view name) const
{
    std::string key(name);
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto found = headers.find(key);
    if (found == headers.end()) {
        return std::nullopt;
    }
    return found->second;
}

} // namespace velk::sim
