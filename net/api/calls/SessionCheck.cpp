/*
 * Decides when to ask the service whether the session is still alive, and acts on the answer.
 * check lets a request through only when lastCheck_ is unset or at least 600 seconds behind now.
 * ask sends a GET on api/sessions through the exchange and, on a 200, records the time it was
 * given. An overload code leaves the session as it is; any other answer clears lastCheck_ and the
 * client's authorization.
 */
#include "net/api/calls/SessionCheck.h"

#include "net/api/ApiExchange.h"
#include "net/api/ApiStatus.h"
#include "net/api/VNetworkConnection.h"
#include "net/http/HttpConnection.h"

namespace {
constexpr qint64 TokenCheckInterval = 600;
} // namespace

SessionCheck::SessionCheck(VNetworkConnection &client, ApiExchange &exchange)
    : client_(client)
    , exchange_(exchange)
{}

VStatus SessionCheck::check(const QDateTime &now)
{
    // An invalid lastCheck_ (never set, or cleared by a refusal) always asks. After a check at
    // time t, any now before t + 600 s returns Ok with no request.
    if (lastCheck_.isValid() && now < lastCheck_.addSecs(TokenCheckInterval))
        return VStatus();
    return ask(now);
}

VStatus SessionCheck::ask(const QDateTime &checkTime)
{
    const QString callName = QStringLiteral("VNetworkConnection::IsTokenValid");
    HttpRequest request =
        exchange_.sessionRequest(HttpMethod::Get, QStringLiteral("api/sessions"), true);
    QSharedPointer<HttpAnswer> answer;
    const VStatus status = exchange_.transfer(request, answer);
    if (!status.isOk() || !answer) {
        client_.log(QStringLiteral("%1 error: could not execute request").arg(callName));
        return status;
    }
    if (answer->code() == 200) {
        // The time stored is the one the caller passed, not when the answer arrived.
        lastCheck_ = checkTime;
        return VStatus();
    }
    // An overloaded service says nothing about the session: signing the user
    // out for it would only add sign-ins to the load.
    if (ApiStatus::isOverloadCode(answer->code())) {
        client_.log(QStringLiteral("%1 warning: server overloaded, code=%2")
                        .arg(callName, QString::number(answer->code())));
        return ApiStatus::forHttpCode(answer->code());
    }
    // Clearing lastCheck_ makes the next check ask again instead of trusting the old time.
    lastCheck_ = QDateTime();
    client_.clearAuth();
    return VStatus(VStatus::AuthLost, QString());
}
