/*
 * Reads a text that holds one JSON object by recursive descent, and writes strings as JSON
 * literals. The reader walks the text once with a single position shared by its methods: value()
 * picks a branch by the next character, and objects and arrays call back into it with a growing
 * depth. Nested containers are checked for syntax but their contents are dropped. A false from a
 * method travels up unchanged and ends as an absent result, so callers never see half-read
 * members.
 */
#include "sim/json.h"

#include <cstdint>
#include <cstdio>

namespace velk::sim {

namespace {
// Deep enough for any request of the launcher, shallow enough that a hostile body cannot exhaust
// the stack of a server thread.
constexpr int kMaxDepth = 32;

// The position only moves forward and is not restored on failure. After a method returns false,
// both it and the output argument may be half advanced, so the caller must give up too.
class Reader {
public:
    explicit Reader(std::string_view text)
        : m_text(text)
    {
    }

    std::optional<std::map<std::string, JsonValue>> object()
    {
        std::map<std::string, JsonValue> members;
        skipBlanks();
        // The outermost object counts as depth 1, so with kMaxDepth at 32 the 32nd nested level is
        // still read and the 33rd is refused.
        if (!take('{') || !restOfObject(members, 1)) {
            return std::nullopt;
        }
        skipBlanks();
        if (m_at != m_text.size()) {
            return std::nullopt;
        }
        return members;
    }

private:
    // After the opening brace: the members up to and including the closing one.
    bool restOfObject(std::map<std::string, JsonValue>& members, int depth)
    {
        skipBlanks();
        if (take('}')) {
            return true;
        }
        while (true) {
            // A name is required here even after a comma, so {"a":1,} is refused. The empty object
            // is handled before the loop for that reason.
            skipBlanks();
            std::string name;
            if (!string(name)) {
                return false;
            }
            skipBlanks();
            if (!take(':')) {
                return false;
            }
            JsonValue member;
            if (!value(member, depth)) {
                return false;
            }
            // Assigning through operator[] lets a repeated name overwrite the earlier value;
            // emplace would keep the first one.
            members[std::move(name)] = std::move(member);
            skipBlanks();
            if (take('}')) {
                return true;
            }
            if (!take(',')) {
                return false;
            }
        }
    }

    bool value(JsonValue& out, int depth)
    {
        skipBlanks();
        if (m_at >= m_text.size()) {
            return false;
        }
        const char c = m_text[m_at];
        if (c == '"') {
            out.kind = JsonValue::Kind::String;
            return string(out.text);
        }
        if (c == '{' || c == '[') {
            // Checked before the recursive call, because each level of nesting uses another stack
            // frame.
            if (depth >= kMaxDepth) {
                return false;
            }
            ++m_at;
            out.kind = c == '{' ? JsonValue::Kind::Object : JsonValue::Kind::Array;
            if (c == '{') {
                // The nested members must still be parsed to find the closing brace and to refuse
                // broken syntax. Only the kind reaches the caller, and text stays empty.
                std::map<std::string, JsonValue> ignored;
                return restOfObject(ignored, depth + 1);
            }
            return restOfArray(depth + 1);
        }
        // What follows the word is left to the caller: "truex" matches here, then fails there
        // because x is neither a comma nor a closing bracket.
        for (const std::string_view word : {"true", "false", "null"}) {
            if (m_text.substr(m_at).starts_with(word)) {
                m_at += word.size();
                out.kind = word == "null" ? JsonValue::Kind::Null : JsonValue::Kind::Bool;
                out.text = word == "null" ? "" : std::string(word);
                return true;
            }
        }
        // Any other first character lands here. number() refuses it unless it is a minus sign or a
        // digit.
        out.kind = JsonValue::Kind::Number;
        return number(out.text);
    }

    // After the opening bracket: the elements up to and including the closing one.
    bool restOfArray(int depth)
    {
        skipBlanks();
        if (take(']')) {
            return true;
        }
        while (true) {
            JsonValue ignored;
            if (!value(ignored, depth)) {
                return false;
            }
            skipBlanks();
            if (take(']')) {
                return true;
            }
            if (!take(',')) {
                return false;
            }
        }
    }

    // Checks the JSON number grammar and keeps the characters as written, without converting them,
    // so large values neither overflow nor lose precision. "-12.5e+3" is taken as the minus, 12,
    // the fraction .5, then the exponent e+3.
    bool number(std::string& out)
    {
        const std::size_t start = m_at;
        take('-');
        const std::size_t integer = m_at;
        // JSON has no leading zeros: "01" is no number.
        if (!digits() || (m_text[integer] == '0' && m_at - integer > 1)) {
            return false;
        }
        // A point must be followed by at least one digit, so "1." is refused; without a point the
        // test is skipped.
        if (take('.') && !digits()) {
            return false;
        }
        if (take('e') || take('E')) {
            // At most one sign is taken: the minus is tried only when there was no plus, so
            // "1e+-2" fails at digits().
            if (!take('+')) {
                take('-');
            }
            if (!digits()) {
                return false;
            }
        }
        out = std::string(m_text.substr(start, m_at - start));
        return true;
    }

    // Returns false when not a single digit was there, which is how number() notices a missing
    // part.
    bool digits()
    {
        const std::size_t start = m_at;
        while (m_at < m_text.size() && m_text[m_at] >= '0' && m_text[m_at] <= '9') {
            ++m_at;
        }
        return m_at > start;
    }

    // Decodes a string from its opening quote to its closing one. Bytes from 0x20 up are copied as
    // they are, with no check that they form valid UTF-8. A text that ends before the closing
    // quote is refused.
    bool string(std::string& out)
    {
        if (!take('"')) {
            return false;
        }
        out.clear();
        while (m_at < m_text.size()) {
            const char c = m_text[m_at++];
            if (c == '"') {
                return true;
            }
            // Raw control characters must be escaped in JSON. Without the cast, a platform with
            // signed char would see UTF-8 bytes from 0x80 up as negative and refuse them too.
            if (static_cast<unsigned char>(c) < 0x20) {
                return false;
            }
            if (c != '\\') {
                out += c;
                continue;
            }
            if (m_at >= m_text.size()) {
                return false;
            }
            const char escaped = m_text[m_at++];
            switch (escaped) {
            case '"':
            case '\\':
            case '/':
                out += escaped;
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u':
                if (!codePoint(out)) {
                    return false;
                }
                break;
            default:
                return false;
            }
        }
        return false;
    }

    // After "\u": one code point, two escapes for one outside the basic plane, appended as UTF-8.
    bool codePoint(std::string& out)
    {
        std::uint32_t code = 0;
        if (!hex4(code)) {
            return false;
        }
        if (code >= 0xD800 && code <= 0xDBFF) {
            std::uint32_t low = 0;
            if (!take('\\') || !take('u') || !hex4(low) || low < 0xDC00 || low > 0xDFFF) {
                return false;
            }
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        } else if (code >= 0xDC00 && code <= 0xDFFF) {
            // A low surrogate without a high one before it stands for no character and has no
            // valid UTF-8 form.
            return false;
        }
        // The ranges choose the shortest UTF-8 form, one to four bytes. U+00E9 takes two: 0xC0 | 3
        // = 0xC3, then 0x80 | 0x29 = 0xA9.
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
        return true;
    }

    // Shifts four hex digits of either case into the code, so the caller must pass it as zero.
    // "00e9" gives 0xE9.
    bool hex4(std::uint32_t& code)
    {
        // The subtraction cannot wrap, since the position never passes the end of the text.
        if (m_text.size() - m_at < 4) {
            return false;
        }
        for (int i = 0; i < 4; ++i) {
            const char c = m_text[m_at++];
            code <<= 4;
            if (c >= '0' && c <= '9') {
                code |= static_cast<std::uint32_t>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                code |= static_cast<std::uint32_t>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                code |= static_cast<std::uint32_t>(c - 'A' + 10);
            } else {
                return false;
            }
        }
        return true;
    }

    // Moves on only when the character matches, and does not skip blanks first. That lets number()
    // and string() use it where a blank would be an error.
    bool take(char c)
    {
        if (m_at < m_text.size() && m_text[m_at] == c) {
            ++m_at;
            return true;
        }
        return false;
    }

    void skipBlanks()
    {
        while (m_at < m_text.size() &&
               std::string_view(" \t\n\r").find(m_text[m_at]) != std::string_view::npos) {
            ++m_at;
        }
    }

    // Not a copy: the text must outlive the reader.
    std::string_view m_text;
    std::size_t m_at = 0;
};
} // namespace

std::string jsonString(std::string_view text)
{
    std::string out = "\"";
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            // An escape is six characters plus the terminator, so it fits.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// The result owns copies of its strings, so the text may go away afterwards.
std::optional<std::map<std::string, JsonValue>> readJsonObject(std::string_view text)
{
    return Reader(text).object();
}

} // namespace velk::sim
