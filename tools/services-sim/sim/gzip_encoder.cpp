#include "sim/gzip_encoder.h"

#include <stdexcept>

namespace velk::sim {

namespace {
// 15 window bits plus 16 asks zlib for a gzip wrapper instead of a zlib one.
constexpr int kGzipWindowBits = 15 + 16;
constexpr int kMemoryLevel = 8;
} // namespace

GzipEncoder::GzipEncoder()
{
    if (deflateInit2(&m_stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, kMemoryLevel,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("zlib refused to start a gzip stream");
    }
}

GzipEncoder::~GzipEncoder()
{
    deflateEnd(&m_stream);
}

void GzipEncoder::encode(std::string_view input, bool last, std::string& output)
{
    // zlib does not write through next_in, it only lacks const in its interface.
    m_stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    m_stream.avail_in = static_cast<uInt>(input.size());
    char buffer[16 * 1024];
    int result = Z_OK;
    do {
        m_stream.next_out = reinterpret_cast<Bytef*>(buffer);
        m_stream.avail_out = sizeof buffer;
        result = deflate(&m_stream, last ? Z_FINISH : Z_NO_FLUSH);
        if (result == Z_STREAM_ERROR) {
            throw std::runtime_error("zlib failed to compress");
        }
        output.append(buffer, sizeof buffer - m_stream.avail_out);
    } while (m_stream.avail_out == 0 || (last && result != Z_STREAM_END));
}

} // namespace velk::sim
