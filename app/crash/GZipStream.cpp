/*
 * Runs zlib's deflate in gzip mode one bounded step at a time. Input collects in pending_, and
 * each step hands all of it to deflate with a fresh 4096-byte output block. The step then drops
 * what deflate consumed and moves state_, so callers know whether to step again.
 */
#include "app/crash/GZipStream.h"

#include <zlib.h>

namespace {
constexpr int CompressionLevel = 9;
constexpr int GzipWindowBits = 31; // 15 bits of window, with a gzip header and trailer
constexpr int MemoryLevel = 9;
} // namespace

GZipStream::GZipStream()
    : stream_(std::make_unique<z_stream_s>())
{
    if (deflateInit2(stream_.get(), CompressionLevel, Z_DEFLATED, GzipWindowBits, MemoryLevel,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
        // Without a working compressor the stream is freed, so every step returns nothing and the
        // destructor skips deflateEnd.
        state_ = State::Failed;
        stream_.reset();
    }
}

GZipStream::~GZipStream()
{
    if (stream_)
        deflateEnd(stream_.get());
}

QByteArray GZipStream::step()
{
    if (!stream_ || state_ == State::Failed || state_ == State::Finished)
        return QByteArray();
    QByteArray output(OutputBlockSize, Qt::Uninitialized);
    stream_->next_in = reinterpret_cast<Bytef *>(pending_.data());
    stream_->avail_in = uInt(pending_.size());
    stream_->next_out = reinterpret_cast<Bytef *>(output.data());
    stream_->avail_out = uInt(output.size());
    const bool finishing = state_ == State::Finishing;
    const int result = deflate(stream_.get(), finishing ? Z_FINISH : Z_NO_FLUSH);
    if (finishing) {
        if (result == Z_STREAM_END)
            state_ = State::Finished;
        else if (result != Z_OK)
            state_ = State::Failed;
    } else if (result != Z_OK && result != Z_BUF_ERROR) {
        state_ = State::Failed;
    }
    // Only consumed input is dropped: with 10000 bytes pending and 2000 left unread, the first
    // 8000 go.
    pending_.remove(0, pending_.size() - qsizetype(stream_->avail_in));
    const bool full = stream_->avail_out == 0;
    if (state_ == State::Idle && full)
        state_ = State::OutputPending;
    else if (state_ == State::OutputPending && !full)
        state_ = State::Idle;
    // The block keeps only the bytes produced: 3000 left unfilled of 4096 leave 1096.
    output.truncate(output.size() - qsizetype(stream_->avail_out));
    return output;
}
