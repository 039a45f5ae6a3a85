#pragma once

#include "core/base/VStatus.h"

#include <QDateTime>

class ApiExchange;
class VNetworkConnection;

// Whether the service still knows the session: asked at most once in ten
// minutes, and a refusal signs the client out. An overloaded service says
// nothing about the session, so it keeps it.
class SessionCheck
{
public:
    SessionCheck(VNetworkConnection &client, ApiExchange &exchange);
    SessionCheck(const SessionCheck &) = delete;
    SessionCheck &operator=(const SessionCheck &) = delete;

    // The session was granted or found alive at time.
    void markChecked(const QDateTime &time) { lastCheck_ = time; }
    // Asks the service unless the last check is less than ten minutes before now.
    VStatus check(const QDateTime &now);

private:
    VStatus ask(const QDateTime &checkTime);

    VNetworkConnection &client_;
    ApiExchange &exchange_;
    QDateTime lastCheck_;
};
