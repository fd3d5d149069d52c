#pragma once

#include <string>
#include <vector>

namespace velk::native {

// A freedesktop key file (desktop entries, mimeapps.list) edited in place: every line we do not
// change is written back byte for byte, comments, blank lines, line ends and lines we cannot make
// sense of included. Lines are read the way the desktops' own reader does: leading blanks do not
// count, a group header may be followed by blanks, a key by blanks before its '='.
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
    // The value of key in group, or nullptr. A key that stands more than once counts with its last
    // line, as the desktops read it.
    const std::string* value(const std::string& group, const std::string& key) const;
    // Replaces the key's value on every line it stands, or appends it to the group (creating the
    // group at the end).
    void setValue(const std::string& group, const std::string& key, const std::string& value);

private:
    struct Line {
        std::string raw;   // as read, without the '\n' (a '\r' before it stays)
        std::string group; // the group the line belongs to
        bool header = false;
        std::string key; // empty for headers, comments, blank and unreadable lines
        std::string value;
    };
    std::vector<Line> m_lines;
};

// One argument of an Exec line: bare when no character of it is reserved, else quoted so that
// none acts as a field code, separator or escape, and escaped again as a key-file string. Throws
// on a control character.
std::string quoteExecArgument(const std::string& argument);

} // namespace velk::native
