#pragma once

#include "tools/webservice/model/Account.h"
#include "tools/webservice/model/ExternalService.h"
#include "tools/webservice/model/Room.h"
#include "tools/webservice/model/Session.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace webservice {

// Everything the service knows. Request handlers run on several threads:
// hold lock() while reading or changing anything here.
class ServiceModel
{
public:
    std::unique_lock<std::recursive_mutex> lock() const;

    // Adds the account; a user id of 0 gets the next free one. Returns the id.
    int addAccount(Account account);
    Account *account(int userId);
    Account *accountByEmail(const std::string &email);
    Account *accountByFacebookToken(const std::string &token);
    Account *accountByAdminKey(const std::string &key);

    // A random token of 40 hexadecimal digits.
    static std::string newToken();
    // A new session of the user; returns its cookie value.
    std::string openSession(int userId);
    std::optional<int> sessionUser(const std::string &cookieValue) const;
    // Ends every session of the user: its cookies are refused from now on.
    void closeSessions(int userId);

    void addService(ExternalService service);
    const std::vector<ExternalService> &services() const { return services_; }

    Room &addRoom(int ownerUserId, const std::string &name, const std::string &service);
    Room *room(const std::string &id);
    // The room that holds the folder, or null.
    Room *roomOfFolder(const std::string &folderId);
    Room *roomOfDocument(const std::string &documentId);
    std::vector<Room *> roomsOf(int userId);

    // Where a revision lives, as its download URL names it by id alone.
    struct RevisionPlace
    {
        Room *room = nullptr;
        Document *document = nullptr;
        DocumentRevision *revision = nullptr;
    };
    // The room, document and revision of that revision id; all null when none has it.
    RevisionPlace findRevision(std::int64_t revisionId);
    void removeRoom(const std::string &id);

    // Ids of rooms, folders and documents come from one sequence, so that an
    // id never names two kinds of object.
    std::string nextObjectId();
    std::int64_t nextRevisionId();
    // The next room revision; revisions increase across all rooms.
    std::int64_t nextRoomRevision();

    // Where the id sequences stand, so that a model saved and restored never
    // hands out an id again, even one whose object is gone.
    struct IdCounters
    {
        std::int64_t nextObjectId = 0;
        std::int64_t nextRevisionId = 0;
        std::int64_t roomRevision = 0;
    };
    IdCounters idCounters() const;
    // Moves each sequence forward to at least the given place.
    void advanceIdCounters(const IdCounters &counters);

    // Coupon codes of the sign-up; true marks an expired coupon.
    std::map<std::string, bool> coupons;
    bool registrationOpen = true;
    // Log tails posted by the clients, with the user that posted them.
    std::vector<std::pair<int, std::string>> errorLogs;
    // E-mail addresses a password reminder was sent to.
    std::vector<std::string> passwordReminders;
    // Number of refresh requests per room id.
    std::map<std::string, int> refreshRequests;

private:
    mutable std::recursive_mutex mutex_;
    std::vector<Account> accounts_;
    std::vector<Session> sessions_;
    std::vector<ExternalService> services_;
    std::vector<std::unique_ptr<Room>> rooms_;
    int nextUserId_ = 1;
    std::int64_t nextObjectId_ = 1001;
    std::int64_t nextRevisionId_ = 5001;
    std::int64_t roomRevision_ = 0;
};

} // namespace webservice
