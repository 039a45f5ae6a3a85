/*
 * Each named constructor sets one Kind and its data and leaves the other fields at their defaults.
 * The chaining methods return the same Fault, so they narrow which requests match and how many the
 * fault lasts, as in Fault::withStatus(503).onPath("/rooms").skipping(2).forTimes(3).
 */
#include "tools/webservice/server/Fault.h"

#include "tools/webservice/server/ServiceRequest.h"

namespace webservice {

Fault Fault::withStatus(int status, std::string body)
{
    Fault fault;
    fault.kind = Kind::Status;
    fault.status = status;
    fault.body = std::move(body);
    return fault;
}

Fault Fault::refusal(std::string errorCode)
{
    Fault fault;
    fault.kind = Kind::Refusal;
    // A refusal's status is fixed at 422.
    fault.status = 422;
    fault.errorCode = std::move(errorCode);
    return fault;
}

Fault Fault::hang()
{
    Fault fault;
    fault.kind = Kind::Hang;
    return fault;
}

Fault Fault::drop(bool handleFirst)
{
    Fault fault;
    fault.kind = Kind::Drop;
    fault.handleBeforeDrop = handleFirst;
    return fault;
}

Fault Fault::foreignUser(int userId)
{
    Fault fault;
    fault.kind = Kind::ForeignUser;
    fault.userId = userId;
    return fault;
}

Fault Fault::after(std::function<void()> action)
{
    // Wraps the plain action in the request-taking form; an empty function becomes a no-op.
    return after([action = std::move(action)](const ServiceRequest &) {
        if (action)
            action();
    });
}

Fault Fault::after(std::function<void(const ServiceRequest &)> action)
{
    Fault fault;
    fault.kind = Kind::After;
    fault.action = std::move(action);
    return fault;
}

Fault &Fault::runningFirst(std::function<void()> run)
{
    // Replaces any earlier first action; an empty function runs nothing.
    first = [run = std::move(run)](const ServiceRequest &) {
        if (run)
            run();
    };
    return *this;
}

Fault &Fault::onPath(std::string text)
{
    pathContains = std::move(text);
    return *this;
}

Fault &Fault::skipping(int count)
{
    skip = count;
    return *this;
}

Fault &Fault::forTimes(int count)
{
    times = count;
    return *this;
}

} // namespace webservice
