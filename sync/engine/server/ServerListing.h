#pragma once

#include "core/base/VStatus.h"

#include <QDateTime>

#include <memory>

class AccountContent;
class AccountLister;
class Logger;
struct SyncTimers;

// Brings the engine's server content up to date: a full listing when there
// is none yet, when its countdown is due or while the service recently could
// not give events; otherwise a partial listing from the events, falling back
// to a full one when the events are gone. The listing is the one writer of
// the engine's server content, which the lister creates or replaces in place.
class ServerListing
{
public:
    ServerListing(Logger *logger, SyncTimers &timers, AccountLister &lister,
                  std::unique_ptr<AccountContent> &serverContent)
        : logger_(logger)
        , timers_(timers)
        , lister_(lister)
        , serverContent_(serverContent)
    {}

    // roomList: the room list the pass fetched moments before, which the
    // listing starts from instead of asking again; null: it asks.
    VStatus retrieveServerContent(std::unique_ptr<AccountContent> roomList = nullptr);
    VStatus fullListing(std::unique_ptr<AccountContent> roomList = nullptr);
    VStatus partialListing(std::unique_ptr<AccountContent> roomList = nullptr);

private:
    bool partialRecentlyUnavailable() const;
    VStatus scheduledFullListing(std::unique_ptr<AccountContent> roomList);
    void log(const QString &line) const;

    Logger *logger_;
    SyncTimers &timers_;
    AccountLister &lister_;
    std::unique_ptr<AccountContent> &serverContent_;
    QDateTime partialUnavailableSince_;
};
