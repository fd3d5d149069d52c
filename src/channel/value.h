#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace velk::channel {

// One value that can travel over a channel.
//
// Integers are held as 64 bits whatever their size on the wire. Maps keep their insertion order because that
// is the order on the wire, and equality honours it: equal values always encode to equal bytes. For the same
// reason doubles compare by bit pattern (NaN equals itself, 0.0 differs from -0.0).
class Value {
public:
    using Bytes = std::vector<std::uint8_t>;
    using List = std::vector<Value>;
    using Map = std::vector<std::pair<Value, Value>>;

    // Listed in the order of the alternatives held, which type() relies on.
    enum class Type { Null, Bool, Int, Double, String, Bytes, List, Map };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool value)
        : m_data(value) {}
    // Any integer that fits into 64 signed bits; uint64_t is left out so that large values cannot wrap.
    template <std::integral T>
    requires(!std::same_as<T, bool> && (std::signed_integral<T> || sizeof(T) < sizeof(std::int64_t)))
        Value(T value)
        : m_data(static_cast<std::int64_t>(value)) {}
    Value(double value)
        : m_data(value) {}
    Value(std::string value)
        : m_data(std::move(value)) {}
    Value(std::string_view value)
        : m_data(std::string(value)) {}
    // Without it a string literal would pick the bool constructor.
    Value(const char* value)
        : m_data(std::string(value)) {}
    Value(Bytes value)
        : m_data(std::move(value)) {}
    Value(List value)
        : m_data(std::move(value)) {}
    Value(Map value)
        : m_data(std::move(value)) {}

    Type type() const { return static_cast<Type>(m_data.index()); }
    bool isNull() const { return type() == Type::Null; }
    bool isBool() const { return type() == Type::Bool; }
    bool isInt() const { return type() == Type::Int; }
    bool isDouble() const { return type() == Type::Double; }
    bool isString() const { return type() == Type::String; }
    bool isBytes() const { return type() == Type::Bytes; }
    bool isList() const { return type() == Type::List; }
    bool isMap() const { return type() == Type::Map; }

    // Each returns nullptr when the value is of another type.
    const bool* asBool() const { return std::get_if<bool>(&m_data); }
    const std::int64_t* asInt() const { return std::get_if<std::int64_t>(&m_data); }
    const double* asDouble() const { return std::get_if<double>(&m_data); }
    const std::string* asString() const { return std::get_if<std::string>(&m_data); }
    const Bytes* asBytes() const { return std::get_if<Bytes>(&m_data); }
    const List* asList() const { return std::get_if<List>(&m_data); }
    List* asList() { return std::get_if<List>(&m_data); }
    const Map* asMap() const { return std::get_if<Map>(&m_data); }
    Map* asMap() { return std::get_if<Map>(&m_data); }

    // The value stored under a string key, or nullptr when this is no map or the key is absent.
    // With repeated keys the first entry wins.
    const Value* find(std::string_view key) const;

    friend bool operator==(const Value& a, const Value& b);

private:
    std::variant<std::monostate, bool, std::int64_t, double, std::string, Bytes, List, Map> m_data;
};

} // namespace velk::channel
