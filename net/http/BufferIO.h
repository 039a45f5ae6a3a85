#pragma once

#include "net/http/CurlIO.h"

#include <QBuffer>
#include <QByteArray>

// An owned in-memory body: the answer body kept in memory, or a copy of the
// request's data sent as a PUT body.
class BufferIO : public CurlIO
{
public:
    BufferIO();

    // Replaces the bytes; the next read starts at the first of them.
    void setData(const QByteArray &bytes);
    QByteArray data() const { return buffer_.data(); }

    size_t read(char *buffer, size_t size, size_t count) override;
    size_t write(const char *data, size_t size, size_t count) override;

private:
    QBuffer buffer_;
};
