#pragma once

#include <QByteArray>

#include <optional>

// gzip members as the crash sender writes them (deflate inside a gzip
// header and trailer).
class Gzip
{
public:
    static QByteArray pack(const QByteArray &data);
    // The unpacked bytes, or nothing when data is not one complete gzip member.
    static std::optional<QByteArray> unpack(const QByteArray &data);
};
