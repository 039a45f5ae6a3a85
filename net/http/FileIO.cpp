/*
 * Passes libcurl's reads and writes to a borrowed QIODevice, asking it for size x count bytes in
 * one call.
 */
#include "net/http/FileIO.h"

#include <QIODevice>

FileIO &FileIO::setDevice(QIODevice *device)
{
    device_ = device;
    return *this;
}

size_t FileIO::read(char *buffer, size_t size, size_t count)
{
    // Without a device the all-ones count comes back, just as for a failing device.
    if (!device_)
        return static_cast<size_t>(-1);
    return static_cast<size_t>(device_->read(buffer, static_cast<qint64>(size * count)));
}

size_t FileIO::write(const char *data, size_t size, size_t count)
{
    if (!device_)
        return static_cast<size_t>(-1);
    return static_cast<size_t>(device_->write(data, static_cast<qint64>(size * count)));
}
