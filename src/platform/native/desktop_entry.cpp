#include "platform/native/desktop_entry.h"

#include <algorithm>
#include <sstream>
#include <string_view>
#include <stdexcept>

namespace velk::native {

KeyFile KeyFile::parse(const std::string& text)
{
    KeyFile file;
    std::istringstream in(text);
    std::string raw;
    std::string group;
    while (std::getline(in, raw)) {
        if (!raw.empty() && raw.back() == '\r') {
            raw.pop_back();
        }
        Line line{raw, group, {}, {}};
        if (!raw.empty() && raw.front() == '[' && raw.back() == ']') {
            group = raw.substr(1, raw.size() - 2);
            line.group = group;
        } else if (!raw.empty() && raw.front() != '#') {
            const auto equals = raw.find('=');
            if (equals != std::string::npos) {
                auto trim = [](std::string s) {
                    const auto first = s.find_first_not_of(" \t");
                    const auto last = s.find_last_not_of(" \t");
                    return first == std::string::npos ? std::string() : s.substr(first, last - first + 1);
                };
                line.key = trim(raw.substr(0, equals));
                line.value = trim(raw.substr(equals + 1));
            }
        }
        file.m_lines.push_back(std::move(line));
    }
    return file;
}

std::string KeyFile::text() const
{
    std::string out;
    for (const Line& line : m_lines) {
        out += line.raw;
        out += '\n';
    }
    return out;
}

std::vector<KeyFile::Entry> KeyFile::entries() const
{
    std::vector<Entry> out;
    for (const Line& line : m_lines) {
        if (!line.key.empty()) {
            out.push_back(Entry{line.group, line.key, line.value});
        }
    }
    return out;
}

const std::string* KeyFile::value(const std::string& group, const std::string& key) const
{
    for (const Line& line : m_lines) {
        if (line.group == group && line.key == key) {
            return &line.value;
        }
    }
    return nullptr;
}

void KeyFile::setValue(const std::string& group, const std::string& key, const std::string& value)
{
    const std::string raw = key + '=' + value;
    std::size_t insertAt = m_lines.size();
    bool groupSeen = false;
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        Line& line = m_lines[i];
        if (line.group != group) {
            continue;
        }
        groupSeen = true;
        if (line.key == key) {
            line.raw = raw;
            line.value = value;
            return;
        }
        // Just after the group's last non-blank line, so a blank separator line stays last.
        if (!line.raw.empty()) {
            insertAt = i + 1;
        }
    }
    if (!groupSeen) {
        if (!m_lines.empty() && !m_lines.back().raw.empty()) {
            m_lines.push_back(Line{{}, m_lines.back().group, {}, {}});
        }
        m_lines.push_back(Line{'[' + group + ']', group, {}, {}});
        insertAt = m_lines.size();
    }
    m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(insertAt), Line{raw, group, key, value});
}

std::string quoteExecArgument(const std::string& argument)
{
    // A plain path stays bare: the desktops parse quotes, but the generic opener of xdg-utils (used
    // where no known desktop runs) takes the first word of the command literally, quotes and all.
    constexpr std::string_view kReserved = " \t\"'\\><~|&;$*?#()`%";
    const bool plain = !argument.empty() && std::none_of(argument.begin(), argument.end(), [&](char c) {
        return kReserved.find(c) != std::string_view::npos || static_cast<unsigned char>(c) < 0x20 ||
               c == 0x7f;
    });
    if (plain) {
        return argument;
    }
    std::string quoted = "\"";
    for (const char c : argument) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            throw std::runtime_error("a control character cannot stand in a desktop entry command");
        }
        switch (c) {
        case '"':
        case '`':
        case '$':
            quoted += "\\\\"; // the quoting backslash, itself escaped for the key-file string
            quoted += c;
            break;
        case '\\':
            quoted += "\\\\\\\\";
            break;
        case '%':
            quoted += "%%";
            break;
        default:
            quoted += c;
        }
    }
    quoted += '"';
    return quoted;
}

} // namespace velk::native
