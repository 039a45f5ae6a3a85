#include "tools/webcontent/Gzip.h"

#include <zlib.h>

#include <array>

namespace {
constexpr int gzipWindowBits = 15 + 16;
constexpr size_t chunkSize = 16384;

Bytef *inputBytes(const QByteArray &data)
{
    // zlib's input pointer is not const, but zlib never writes through it.
    return reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
}
} // namespace

QByteArray Gzip::pack(const QByteArray &data)
{
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, gzipWindowBits, 9,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
        return {};
    }
    stream.next_in = inputBytes(data);
    stream.avail_in = static_cast<uInt>(data.size());
    QByteArray out;
    std::array<Bytef, chunkSize> buffer{};
    int result = Z_OK;
    while (result == Z_OK) {
        stream.next_out = buffer.data();
        stream.avail_out = buffer.size();
        result = deflate(&stream, Z_FINISH);
        out.append(reinterpret_cast<const char *>(buffer.data()),
                   static_cast<qsizetype>(buffer.size() - stream.avail_out));
    }
    deflateEnd(&stream);
    return result == Z_STREAM_END ? out : QByteArray();
}

std::optional<QByteArray> Gzip::unpack(const QByteArray &data)
{
    z_stream stream{};
    if (inflateInit2(&stream, gzipWindowBits) != Z_OK) {
        return std::nullopt;
    }
    stream.next_in = inputBytes(data);
    stream.avail_in = static_cast<uInt>(data.size());
    QByteArray out;
    std::array<Bytef, chunkSize> buffer{};
    int result = Z_OK;
    while (result == Z_OK) {
        stream.next_out = buffer.data();
        stream.avail_out = buffer.size();
        result = inflate(&stream, Z_NO_FLUSH);
        out.append(reinterpret_cast<const char *>(buffer.data()),
                   static_cast<qsizetype>(buffer.size() - stream.avail_out));
        if (result == Z_BUF_ERROR && stream.avail_in == 0) {
            break; // input ended before the trailer
        }
    }
    const bool complete = result == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    if (!complete) {
        return std::nullopt;
    }
    return out;
}
