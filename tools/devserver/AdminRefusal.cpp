/*
 * Builds every sentence the admin port refuses with as an AdminRefusal, a std::runtime_error whose
 * what() is that sentence. The named factories below cover refusals a route raises, which
 * AdminServer's change wrapper sends back as a 422 body. sentenceForStatus covers the statuses
 * that the HTTP layer or AdminServer::post set before any route runs.
 */
#include "tools/devserver/AdminRefusal.h"

// Private, so only the factories below make a refusal, and every sentence a script may match is
// written in this file.
AdminRefusal::AdminRefusal(const std::string &sentence)
    : std::runtime_error(sentence)
{}

AdminRefusal AdminRefusal::missing(const std::string &parameter)
{
    return AdminRefusal("the parameter \"" + parameter + "\" is missing");
}

AdminRefusal AdminRefusal::noRoom(const std::string &parameter, const std::string &id)
{
    // For example, noRoom("room", "r9") gives: the parameter "room" names no room: "r9" (GET /tree
    // lists the rooms).
    return AdminRefusal("the parameter \"" + parameter + "\" names no room: \"" + id +
                        "\" (GET /tree lists the rooms)");
}

AdminRefusal AdminRefusal::noFolder(const std::string &parameter, const std::string &id,
                                    const std::string &roomId)
{
    return AdminRefusal("the parameter \"" + parameter + "\" names no folder of the room " +
                        roomId + ": \"" + id + "\" (GET /tree lists the folders)");
}

AdminRefusal AdminRefusal::noDocument(const std::string &parameter, const std::string &id,
                                      const std::string &roomId)
{
    return AdminRefusal("the parameter \"" + parameter + "\" names no document of the room " +
                        roomId + ": \"" + id + "\" (GET /tree lists the documents)");
}

AdminRefusal AdminRefusal::noAccount(const std::string &parameter, int userId)
{
    // The id is numeric here, so it is written without quotes, unlike the string ids above.
    return AdminRefusal("the parameter \"" + parameter + "\" names no account: " +
                        std::to_string(userId) + " (GET /tree lists the accounts)");
}

AdminRefusal AdminRefusal::notWholeNumber(const std::string &parameter)
{
    return AdminRefusal("the parameter \"" + parameter + "\" is missing or not a whole number");
}

AdminRefusal AdminRefusal::notFlag(const std::string &parameter)
{
    // The sentence states what the parameter must be; AdminRequest::flag raises it for any text
    // other than exactly "0" or "1".
    return AdminRefusal("the parameter \"" + parameter + "\" is 1 or 0");
}

AdminRefusal AdminRefusal::notVersion(const std::string &parameter)
{
    return AdminRefusal("the parameter \"" + parameter +
                        "\" is a version of digits and dots, such as 9.0.0");
}

AdminRefusal AdminRefusal::refusalWithoutCode()
{
    return AdminRefusal("a refusal needs the parameter \"code\" (the error code)");
}

AdminRefusal AdminRefusal::unknownFaultKind(const std::string &kind)
{
    return AdminRefusal("the fault kind \"" + kind + "\" is unknown: status, refusal or drop");
}

AdminRefusal AdminRefusal::unknownRoute(const std::string &route)
{
    return AdminRefusal("the route \"" + route +
                        "\" is unknown: name one of those that /requests lists in brackets");
}

AdminRefusal AdminRefusal::documentNameTaken()
{
    return AdminRefusal("a document of that name is already there");
}

AdminRefusal AdminRefusal::documentNotMade()
{
    return AdminRefusal("the document could not be made: its name is not one the service "
                        "takes, or its content could not be stored");
}

AdminRefusal AdminRefusal::revisionNotStored()
{
    return AdminRefusal("no such document, or its content could not be stored");
}

std::string AdminRefusal::sentenceForStatus(int status)
{
    // Only 400, 404, 411 and 413 have their own sentences; any other status falls to the default,
    // so 500 gives "the admin port refused the request (HTTP status 500)".
    switch (status) {
    case 400:
        return "the request could not be read: a malformed query or body";
    case 404:
        return "there is no such admin route: GET /tree or /requests, POST /folders/..., "
               "/documents/..., /rooms/..., /accounts/quota, /releases/add or /faults/...";
    case 411:
        // AdminServer::post sets 411 itself when a POST has neither Content-Length nor
        // Transfer-Encoding.
        return "a POST needs a body, even an empty one (curl -d '')";
    case 413:
        // The size must stay in step with AdminServer::MaxBodyBytes, which start passes to the
        // library as the payload limit.
        return "the body is larger than the admin port takes (64 MB)";
    default:
        return "the admin port refused the request (HTTP status " + std::to_string(status) + ")";
    }
}
