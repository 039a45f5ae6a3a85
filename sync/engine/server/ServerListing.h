#pragma once

#include "core/base/VStatus.h"

#include <QDateTime>

class VSyncFiles;

// Brings the engine's server content up to date: a full listing when there
// is none yet, when its countdown is due or while the service recently could
// not give events; otherwise a partial listing from the events, falling back
// to a full one when the events are gone.
class ServerListing
{
public:
    explicit ServerListing(VSyncFiles &engine)
        : engine_(engine)
    {}

    VStatus retrieveServerContent();
    VStatus fullListing();
    VStatus partialListing();

private:
    bool partialRecentlyUnavailable() const;
    VStatus scheduledFullListing();
    void log(const QString &line) const;

    VSyncFiles &engine_;
    QDateTime partialUnavailableSince_;
};
