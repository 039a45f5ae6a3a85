#include "tools/devserver/AdminRefusal.h"

AdminRefusal::AdminRefusal(const std::string &sentence)
    : std::runtime_error(sentence)
{}

AdminRefusal AdminRefusal::notWholeNumber(const std::string &parameter)
{
    return AdminRefusal("the parameter \"" + parameter + "\" is missing or not a whole number");
}

AdminRefusal AdminRefusal::notFlag(const std::string &parameter)
{
    return AdminRefusal("the parameter \"" + parameter + "\" is 1 or 0");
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
    return AdminRefusal("the document could not be made");
}

AdminRefusal AdminRefusal::revisionNotStored()
{
    return AdminRefusal("no such document, or its content could not be stored");
}
