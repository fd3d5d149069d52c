#include "platform/native/desktop_entry.h"

#include <algorithm>
#include <sstream>
#include <string_view>
#include <stdexcept>

namespace velk::native {

namespace {

constexpr std::string_view kBlanks = " \t\v\f\r";

std::string_view trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// What a line written next to `neighbour` ends with: files written on Windows keep their "\r\n".
std::string endingLike(const std::string& neighbour)
{
    return !neighbour.empty() && neighbour.back() == '\r' ? "\r" : "";
}

} // namespace

KeyFile KeyFile::parse(const std::string& text)
{
    KeyFile file;
    std::string group;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        Line line{text.substr(start, end - start), group};
        start = end + 1;

        std::string_view content = line.raw;
        if (content.ends_with('\r')) {
            content.remove_suffix(1);
        }
        content.remove_prefix(std::min(content.find_first_not_of(kBlanks), content.size()));
        if (content.empty() || content.front() == '#') {
            file.m_lines.push_back(std::move(line));
            continue;
        }
        if (content.front() == '[') {
            const auto close = content.find(']');
            if (close != std::string_view::npos &&
                content.find_first_not_of(" \t", close + 1) == std::string_view::npos) {
                group = std::string(content.substr(1, close - 1));
                line.group = group;
                line.header = true;
                file.m_lines.push_back(std::move(line));
                continue;
            }
        }
        if (const auto equals = content.find('='); equals != std::string_view::npos) {
            line.key = trimmed(content.substr(0, equals));
            if (!line.key.empty()) {
                line.value = trimmed(content.substr(equals + 1));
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
    for (auto line = m_lines.rbegin(); line != m_lines.rend(); ++line) {
        if (line->group == group && line->key == key) {
            return &line->value;
        }
    }
    return nullptr;
}

void KeyFile::setValue(const std::string& group, const std::string& key, const std::string& value)
{
    const std::string raw = key + '=' + value;
    bool replaced = false;
    bool groupSeen = false;
    std::size_t insertAt = m_lines.size();
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        Line& line = m_lines[i];
        if (line.group != group) {
            continue;
        }
        groupSeen = true;
        // Every line of the key: a reader that takes the first and one that takes the last agree.
        if (line.key == key) {
            line.raw = raw + endingLike(line.raw);
            line.value = value;
            replaced = true;
        }
        // After the group's last key, so that blank lines and the comments of the next group
        // stay where they are.
        if (line.header || !line.key.empty()) {
            insertAt = i + 1;
        }
    }
    if (replaced) {
        return;
    }
    if (!groupSeen) {
        const std::string ending = m_lines.empty() ? std::string() : endingLike(m_lines.back().raw);
        if (!m_lines.empty() && !trimmed(m_lines.back().raw).empty()) {
            m_lines.push_back(Line{ending, m_lines.back().group});
        }
        m_lines.push_back(Line{'[' + group + ']' + ending, group, true});
        insertAt = m_lines.size();
    }
    const std::string ending = insertAt > 0 ? endingLike(m_lines[insertAt - 1].raw) : std::string();
    m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(insertAt),
                   Line{raw + ending, group, false, key, value});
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
