#include "platform/native/single_instance.h"

#include <algorithm>

#include "channel/codec_error.h"
#include "channel/standard_codec.h"

namespace velk::native {

std::vector<std::uint8_t> encodeHandOver(const std::vector<std::string>& arguments)
{
    channel::Value::List list;
    for (const std::string& argument : arguments) {
        list.emplace_back(argument);
    }
    const std::vector<std::uint8_t> payload = channel::StandardCodec::encode(channel::Value(std::move(list)));
    std::vector<std::uint8_t> message(4 + payload.size());
    const auto size = static_cast<std::uint32_t>(payload.size());
    for (std::size_t i = 0; i < 4; ++i) {
        message[i] = static_cast<std::uint8_t>(size >> (8 * i));
    }
    std::copy(payload.begin(), payload.end(), message.begin() + 4);
    return message;
}

std::optional<std::vector<std::string>> decodeHandOver(const std::vector<std::uint8_t>& message,
                                                       std::size_t& needed)
{
    needed = 0;
    if (message.size() < 4) {
        return std::nullopt;
    }
    std::uint32_t size = 0;
    for (int i = 0; i < 4; ++i) {
        size |= static_cast<std::uint32_t>(message[i]) << (8 * i);
    }
    needed = 4 + static_cast<std::size_t>(size);
    if (needed > kMaxHandOverBytes || message.size() != needed) {
        return std::nullopt;
    }
    try {
        const channel::Value value =
            channel::StandardCodec::decode(std::span<const std::uint8_t>(message.data() + 4, size));
        const channel::Value::List* list = value.asList();
        if (!list) {
            return std::nullopt;
        }
        std::vector<std::string> arguments;
        for (const channel::Value& item : *list) {
            const std::string* text = item.asString();
            if (!text) {
                return std::nullopt;
            }
            arguments.push_back(*text);
        }
        return arguments;
    } catch (const channel::CodecError&) {
        return std::nullopt;
    }
}

} // namespace velk::native
