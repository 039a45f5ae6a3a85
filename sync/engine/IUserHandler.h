#pragma once

class VAccountPath;

// What the sync engine needs of the object that holds the account's log-in.
// The session layer implements it; the engine only calls it.
class IUserHandler
{
public:
    virtual ~IUserHandler() = default;
    // The held account's paths, or null when no account is held.
    virtual VAccountPath *accountPath() const = 0;
    // Drops the log-in and signs in again on the handler's own thread; safe
    // to call from the engine's thread.
    virtual void reconnect() = 0;
};
