/*
 * Keeps accounts, sessions, external services and rooms in vectors that are searched linearly,
 * along with the counters that hand out user, object, revision and room-revision numbers. No
 * method here takes the mutex: callers hold lock() across a lookup and any use of the pointer it
 * returns. Rooms are owned through unique_ptr, so a Room keeps one address until removeRoom.
 * Account pointers may be invalidated whenever accounts_ grows.
 */
#include "tools/webservice/model/ServiceModel.h"

#include <openssl/rand.h>

#include <algorithm>
#include <stdexcept>

namespace webservice {

namespace {
std::string randomHex(int bytes)
{
    std::vector<unsigned char> buffer(static_cast<std::size_t>(bytes));
    // Any result but 1 throws, so no token is built from an unfilled buffer.
    if (RAND_bytes(buffer.data(), bytes) != 1)
        throw std::runtime_error("no random bytes for a session cookie");
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char b : buffer) {
        // High nibble first, so each byte becomes two lowercase digits: 0x3f becomes "3f".
        hex += digits[b >> 4];
        hex += digits[b & 0xf];
    }
    return hex;
}

template <typename Pred> Account *findAccount(std::vector<Account> &accounts, Pred pred)
{
    auto it = std::find_if(accounts.begin(), accounts.end(), pred);
    // Returns the first match, in the order the accounts were added.
    return it == accounts.end() ? nullptr : &*it;
}
} // namespace

std::unique_lock<std::recursive_mutex> ServiceModel::lock() const
{
    // The mutex is recursive, so a thread that already holds it can lock again without blocking
    // itself.
    return std::unique_lock(mutex_);
}

int ServiceModel::addAccount(Account account)
{
    if (account.userId == 0)
        account.userId = nextUserId_;
    // Keeps later automatic ids above every id seen: from 1, adding an account with id 7 sets the
    // counter to 8, so the next account with id 0 gets 8.
    nextUserId_ = std::max(nextUserId_, account.userId + 1);
    accounts_.push_back(std::move(account));
    return accounts_.back().userId;
}

Account *ServiceModel::account(int userId)
{
    return findAccount(accounts_, [&](const Account &a) { return a.userId == userId; });
}

Account *ServiceModel::accountByEmail(const std::string &email)
{
    return findAccount(accounts_, [&](const Account &a) { return a.email == email; });
}

Account *ServiceModel::accountByFacebookToken(const std::string &token)
{
    // An empty token never matches, even an account whose stored token is empty.
    if (token.empty())
        return nullptr;
    return findAccount(accounts_, [&](const Account &a) { return a.facebookToken == token; });
}

Account *ServiceModel::accountByAdminKey(const std::string &key)
{
    // As with tokens, an empty key never matches.
    if (key.empty())
        return nullptr;
    return findAccount(accounts_, [&](const Account &a) { return a.adminKey == key; });
}

std::string ServiceModel::newToken()
{
    return randomHex(20);
}

std::string ServiceModel::openSession(int userId)
{
    Session session{newToken(), userId};
    // A user may hold several sessions at once; each call appends another.
    sessions_.push_back(session);
    return session.cookieValue;
}

std::optional<int> ServiceModel::sessionUser(const std::string &cookieValue) const
{
    for (const auto &s : sessions_) {
        if (s.cookieValue == cookieValue)
            return s.userId;
    }
    return std::nullopt;
}

void ServiceModel::closeSessions(int userId)
{
    std::erase_if(sessions_, [&](const Session &s) { return s.userId == userId; });
}

void ServiceModel::addService(ExternalService service)
{
    services_.push_back(std::move(service));
}

Room &ServiceModel::addRoom(int ownerUserId, const std::string &name, const std::string &service)
{
    // The room id comes from the object sequence, and its revision from the sequence shared by all
    // rooms.
    auto room = std::make_unique<Room>(nextObjectId(), ownerUserId);
    room->name = name;
    room->service = service;
    room->revision = nextRoomRevision();
    rooms_.push_back(std::move(room));
    // The reference survives later addRoom calls, since only the owning pointers move within
    // rooms_.
    return *rooms_.back();
}

Room *ServiceModel::room(const std::string &id)
{
    for (auto &r : rooms_) {
        if (r->id == id)
            return r.get();
    }
    return nullptr;
}

Room *ServiceModel::roomOfFolder(const std::string &folderId)
{
    for (auto &r : rooms_) {
        if (r->tree.folder(folderId))
            return r.get();
    }
    return nullptr;
}

Room *ServiceModel::roomOfDocument(const std::string &documentId)
{
    for (auto &r : rooms_) {
        if (r->tree.document(documentId))
            return r.get();
    }
    return nullptr;
}

std::vector<Room *> ServiceModel::roomsOf(int userId)
{
    std::vector<Room *> rooms;
    for (auto &r : rooms_) {
        if (r->ownerUserId == userId)
            rooms.push_back(r.get());
    }
    return rooms;
}

ServiceModel::RevisionPlace ServiceModel::findRevision(std::int64_t revisionId)
{
    for (auto &room : rooms_) {
        for (const auto &entry : room->tree.documents()) {
            // The document is looked up again through the tree to get a non-const pointer from the
            // const listing.
            Document *document = room->tree.document(entry.id);
            for (auto &revision : document->revisions) {
                if (revision.id == revisionId)
                    return {room.get(), document, &revision};
            }
        }
    }
    return {};
}

void ServiceModel::removeRoom(const std::string &id)
{
    // Destroys the Room, so any pointer into it, its tree, or a RevisionPlace naming it is left
    // dangling.
    std::erase_if(rooms_, [&](const auto &r) { return r->id == id; });
}

std::string ServiceModel::nextObjectId()
{
    // Post-increment: the first id is "1001", then "1002".
    return std::to_string(nextObjectId_++);
}

std::int64_t ServiceModel::nextRevisionId()
{
    return nextRevisionId_++;
}

std::int64_t ServiceModel::nextRoomRevision()
{
    // Pre-increment: the first room revision is 1.
    return ++roomRevision_;
}

ServiceModel::IdCounters ServiceModel::idCounters() const
{
    return {nextObjectId_, nextRevisionId_, roomRevision_};
}

void ServiceModel::advanceIdCounters(const IdCounters &counters)
{
    // Counters only move forward: with nextObjectId_ at 1010 and a restored 1005, it stays at
    // 1010.
    nextObjectId_ = std::max(nextObjectId_, counters.nextObjectId);
    nextRevisionId_ = std::max(nextRevisionId_, counters.nextRevisionId);
    roomRevision_ = std::max(roomRevision_, counters.roomRevision);
}

} // namespace webservice
