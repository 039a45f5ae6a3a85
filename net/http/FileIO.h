#pragma once

#include "net/http/CurlIO.h"

class QIODevice;

// Streams a body from or to a Qt device that it does not own. A failing
// device read or write reaches libcurl as an impossible count, which it
// reports as a read or write error.
class FileIO : public CurlIO
{
public:
    FileIO() = default;
    explicit FileIO(QIODevice *device)
        : device_(device)
    {}

    FileIO &setDevice(QIODevice *device);
    QIODevice *device() const { return device_; }

    size_t read(char *buffer, size_t size, size_t count) override;
    size_t write(const char *data, size_t size, size_t count) override;

private:
    QIODevice *device_ = nullptr;
};
