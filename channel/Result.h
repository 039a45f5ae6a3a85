#pragma once

#include <QByteArray>

// What a request handler produced. An invalid result (no handler) and an
// empty valid one look alike on the wire.
class Result
{
public:
    Result() = default;
    explicit Result(const QByteArray &data)
        : valid_(1)
        , data_(data)
    {}

    QByteArray data() const { return data_; }
    bool isValid() const { return valid_ != 0; }

private:
    int valid_ = 0;
    QByteArray data_;
};
