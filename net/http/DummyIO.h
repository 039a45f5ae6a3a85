#pragma once

#include "net/http/CurlIO.h"

// An empty body as source; a sink that drops whatever it is given.
class DummyIO : public CurlIO
{
public:
    size_t read(char *, size_t, size_t) override { return 0; }
    size_t write(const char *, size_t size, size_t count) override { return size * count; }
};
