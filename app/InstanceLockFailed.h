#pragma once

#include <QString>

#include <stdexcept>

// Ends a start whose single-instance lock cannot be taken at all: without it
// a second copy could run on the same data and synced folder unseen.
class InstanceLockFailed : public std::runtime_error
{
public:
    explicit InstanceLockFailed(const QString &reason)
        : std::runtime_error(reason.toStdString())
        , reason_(reason)
    {}

    const QString &reason() const { return reason_; }

private:
    QString reason_;
};
