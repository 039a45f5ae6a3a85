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

private:
    void log(const QString &line) const;

    VNetworkConnection &connection_;
};
