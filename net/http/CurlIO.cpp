/*
 * Turns libcurl's C callbacks into CurlIO calls: each casts the user pointer back and forwards
 * size and count unchanged.
 */
#include "net/http/CurlIO.h"

extern "C" size_t curlReadCallback(char *buffer, size_t size, size_t count, void *userData)
{
    return static_cast<CurlIO *>(userData)->read(buffer, size, count);
}

extern "C" size_t curlWriteCallback(char *data, size_t size, size_t count, void *userData)
{
    return static_cast<CurlIO *>(userData)->write(data, size, count);
}
