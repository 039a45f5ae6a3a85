#pragma once

#include "net/http/CurlIO.h"

#include <QMap>
#include <QString>

// Collects the header lines of the last response: lower-case name to value.
// A status line starts a new response and empties the map, so after
// redirects or an interim answer only the final response's headers remain;
// a repeated header keeps its last value.
class HeaderIO : public CurlIO
{
public:
    QMap<QString, QString> headers() const { return headers_; }

    size_t read(char *buffer, size_t size, size_t count) override;
    size_t write(const char *data, size_t size, size_t count) override;

private:
    QMap<QString, QString> headers_;
};
