#pragma once

#include <stdexcept>

namespace velk::channel {

// Thrown for bytes that do not form a valid message and for values that cannot be put into one.
// Decoding is fed by another process, so every malformed input ends here instead of in undefined behaviour.
class CodecError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace velk::channel
