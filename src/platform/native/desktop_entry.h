#pragma once

#include <string>
#include <vector>

namespace velk::native {

// A freedesktop key file (desktop entries, mimeapps.list) edited in place: groups, keys and
// lines we do not touch, comments included, are written back as they were.
class KeyFile {
public:
    struct Entry {
        std::string group; // "" before the first group header
        std::string key;
        std::string value;

        friend bool operator==(const Entry&, const Entry&) = default;
    };

    static KeyFile parse(const std::string& text);
    std::string text() const;

    // Every key line, in file order, repeated keys and groups included.
    std::vector<Entry> entries() const;

    // The first value of key in group, or nullptr.
    const std::string* value(const std::string& group, const std::string& key) const;
    // Replaces the key's value in place, or appends it to the group (creating the group at the end).
    void setValue(const std::string& group, const std::string& key, const std::string& value);

private:
    struct Line {
        std::string raw;
        std::string group; // the group the line belongs to
        std::string key;   // empty for headers, comments and blank lines
        std::string value;
    };
    std::vector<Line> m_lines;
};

// One argument of an Exec line: bare when no character of it is reserved, else quoted so that
// none acts as a field code, separator or escape, and escaped again as a key-file string. Throws
// on a control character.
std::string quoteExecArgument(const std::string& argument);

} // namespace velk::native
