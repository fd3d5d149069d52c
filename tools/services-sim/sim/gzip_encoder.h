#pragma once

#include <string>
#include <string_view>

#include <zlib.h>

namespace velk::sim {

// Gzip in pieces, so that a body is compressed as it streams and never held whole.
class GzipEncoder {
public:
    GzipEncoder();
    ~GzipEncoder();
    GzipEncoder(const GzipEncoder&) = delete;
    GzipEncoder& operator=(const GzipEncoder&) = delete;

    // Compresses `input` and appends what is ready to `output`; `last` closes the stream with its
    // trailer. Throws std::runtime_error when zlib fails.
    void encode(std::string_view input, bool last, std::string& output);

private:
    z_stream m_stream{};
};

} // namespace velk::sim
