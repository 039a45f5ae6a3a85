#pragma once

#include <functional>
#include <string>

namespace webservice {

struct ServiceRequest;

// A misbehaviour of one route, for the next matching requests.
struct Fault
{
    enum class Kind
    {
        // Answer with a status code (and body) instead of handling the request.
        Status,
        // Refuse with 422 and a server error code, in the route's error shape.
        Refusal,
        // Hold the request until the hangs are released (or the server stops),
        // then handle it.
        Hang,
        // Close the connection in the middle of the answer.
        Drop,
        // Handle the request but name another user in the answer's X-UserID.
        ForeignUser,
        // Handle the request, then run an action (a change made between two
        // requests of a listing, for example) before the answer goes.
        After
    };

    Kind kind = Kind::Status;
    int status = 500;
    std::string body;
    std::string errorCode;
    int userId = 0;
    // Drop: handle the request (the change is made) before dropping.
    bool handleBeforeDrop = false;
    // After: given the request it follows, so that concurrent requests of
    // one route can be told apart.
    std::function<void(const ServiceRequest &)> action;
    // Any kind that handles the request: run before the request is handled
    // (a change made while a request is on its way, for example).
    std::function<void(const ServiceRequest &)> first;
    // Only requests whose path contains this text match; empty: every one.
    std::string pathContains;
    // Matching requests let through before the fault applies.
    int skip = 0;
    // Requests it applies to; negative: every one from then on.
    int times = 1;

    static Fault withStatus(int status, std::string body = {});
    static Fault refusal(std::string errorCode);
    static Fault hang();
    static Fault drop(bool handleFirst = false);
    static Fault foreignUser(int userId);
    static Fault after(std::function<void()> action);
    static Fault after(std::function<void(const ServiceRequest &)> action);

    Fault &skipping(int count);
    Fault &onPath(std::string text);
    Fault &forTimes(int count);
    Fault &always() { return forTimes(-1); }
    Fault &runningFirst(std::function<void()> run);
};

} // namespace webservice
