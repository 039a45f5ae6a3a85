#pragma once

#include <stdexcept>
#include <string>

// Why the admin port refuses a change: the sentence its 422 answer carries.
// Scripts and people read these sentences, so they are all written here.
class AdminRefusal : public std::runtime_error
{
public:
    static AdminRefusal missing(const std::string &parameter);
    // A parameter that names no such room, folder, document or account.
    static AdminRefusal noRoom(const std::string &parameter, const std::string &id);
    static AdminRefusal noFolder(const std::string &parameter, const std::string &id,
                                 const std::string &roomId);
    static AdminRefusal noDocument(const std::string &parameter, const std::string &id,
                                   const std::string &roomId);
    static AdminRefusal noAccount(const std::string &parameter, int userId);
    static AdminRefusal notWholeNumber(const std::string &parameter);
    static AdminRefusal notFlag(const std::string &parameter);
    static AdminRefusal notVersion(const std::string &parameter);
    static AdminRefusal refusalWithoutCode();
    static AdminRefusal unknownFaultKind(const std::string &kind);
    static AdminRefusal unknownRoute(const std::string &route);
    static AdminRefusal documentNameTaken();
    static AdminRefusal documentNotMade();
    static AdminRefusal revisionNotStored();
    // The sentence of a refusal that the HTTP layer makes before any route
    // runs (an unreadable or too large body, an unknown route).
    static std::string sentenceForStatus(int status);

private:
    explicit AdminRefusal(const std::string &sentence);
};
