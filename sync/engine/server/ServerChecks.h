#pragma once

#include "core/model/ModelTypes.h"

#include <QList>
#include <QWeakPointer>

class AccountContent;
class VSyncFiles;

// The light looks at the server between passes: whether a room changed
// since the last listing (then a pass is due at once), and whether the
// uploads the server forwards to external services are through.
class ServerChecks
{
public:
    explicit ServerChecks(VSyncFiles &engine)
        : engine_(engine)
    {}

    void checkRoomChanges();
    void checkPendingForwards();
    QList<QWeakPointer<File>> &pendingForwards() { return pendingForwards_; }

private:
    bool roomsChanged(const AccountContent &rooms);

    VSyncFiles &engine_;
    QList<QWeakPointer<File>> pendingForwards_;
};
