#pragma once

#include <QString>

#include <memory>

// The lock that lets one instance of the program run per user.
class UniqueInstance
{
public:
    // The lock of this platform for key; the caller owns it.
    static std::unique_ptr<UniqueInstance> create(const QString &key);

    virtual ~UniqueInstance() = default;

    // True when this process now holds the lock. False when another process
    // holds it, or when the lock cannot be taken at all; failure() then says
    // why, and is empty when another holder is the reason.
    virtual bool tryAcquire() = 0;
    // Gives the lock up; nothing happens when none is held.
    virtual void release() = 0;
    // True when some process (this one included) holds the lock.
    virtual bool isRunning() const = 0;
    // Why the last tryAcquire could not take the lock other than another
    // holder; empty otherwise.
    virtual QString failure() const = 0;
};
