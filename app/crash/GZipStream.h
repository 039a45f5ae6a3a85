#pragma once

#include <QByteArray>

#include <memory>

struct z_stream_s;

// A gzip compressor that is fed input and run one step at a time: each step
// deflates what is pending into at most one 4 KiB block of output.
class GZipStream
{
public:
    enum class State
    {
        Idle,          // everything produced so far has been handed out
        OutputPending, // the last step filled its whole output block
        Finishing,     // the end of the data was asked for
        Finished,      // the gzip trailer has been produced
        Failed,        // the compressor reported an error
    };

    static constexpr int OutputBlockSize = 4096;

    GZipStream();
    ~GZipStream();
    GZipStream(const GZipStream &) = delete;
    GZipStream &operator=(const GZipStream &) = delete;

    void append(const char *data, qint64 size) { pending_.append(data, size); }
    // Asks for the end of the data: the following steps flush it all. A
    // finished or failed stream stays as it is.
    void finish()
    {
        if (state_ != State::Finished && state_ != State::Failed)
            state_ = State::Finishing;
    }
    // One deflate step over the pending input; the output it produced.
    QByteArray step();

    State state() const { return state_; }
    // More output may come without more input.
    bool hasMoreOutput() const
    {
        return state_ == State::OutputPending || state_ == State::Finishing;
    }

private:
    QByteArray pending_;
    std::unique_ptr<z_stream_s> stream_;
    State state_ = State::Idle;
};
