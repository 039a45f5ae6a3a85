#pragma once

#include <cstddef>

// A body source or sink of a transfer: libcurl's read, write and header
// callbacks all reach one of these through their user pointer.
class CurlIO
{
public:
    virtual ~CurlIO() = default;
    // Supplies at most size x count bytes; 0 at the end of the body.
    virtual size_t read(char *buffer, size_t size, size_t count) = 0;
    // Takes size x count bytes; any other result makes libcurl stop.
    virtual size_t write(const char *data, size_t size, size_t count) = 0;
};

// libcurl's read function: forwards to the CurlIO that userData points to.
extern "C" size_t curlReadCallback(char *buffer, size_t size, size_t count, void *userData);
// libcurl's write and header function: forwards to the CurlIO of userData.
extern "C" size_t curlWriteCallback(char *data, size_t size, size_t count, void *userData);
