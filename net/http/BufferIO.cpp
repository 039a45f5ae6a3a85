/*
 * Serves a QBuffer, kept open for reading and writing, as a body source or sink for libcurl.
 */
#include "net/http/BufferIO.h"

BufferIO::BufferIO()
{
    buffer_.open(QIODevice::ReadWrite);
}

void BufferIO::setData(const QByteArray &bytes)
{
    // Closed around setData so that the device reopens at position 0.
    buffer_.close();
    buffer_.setData(bytes);
    buffer_.open(QIODevice::ReadWrite);
}

size_t BufferIO::read(char *buffer, size_t size, size_t count)
{
    return static_cast<size_t>(buffer_.read(buffer, static_cast<qint64>(size * count)));
}

size_t BufferIO::write(const char *data, size_t size, size_t count)
{
    return static_cast<size_t>(buffer_.write(data, static_cast<qint64>(size * count)));
}
