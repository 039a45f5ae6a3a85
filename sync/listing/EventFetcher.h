#pragma once

#include "core/base/VStatus.h"
#include "sync/listing/ServerEvent.h"

#include <QString>

class VNetworkConnection;

// Fetches a room's journal events since a revision, page by page.
class EventFetcher
{
public:
    explicit EventFetcher(VNetworkConnection &connection);

    // Every page from start on, appended to events.
    VStatus fetch(const QString &roomId, qint64 start, ServerEventList &events);
    VStatus fetchPage(const QString &roomId, qint64 start, ServerEventList &events, bool &lastPage);

    // The revision of the newest element read, skipped ones included: the
    // room is up to date to there even when nothing was kept. 0 when none.
    qint64 lastRevisionRead() const { return lastRevisionRead_; }

private:
    void log(const QString &line) const;

    VNetworkConnection &connection_;
    qint64 lastRevisionRead_ = 0;
};
