/*
 * Turns the dev server's model into one JSON file and back. save copies the accounts, their rooms
 * and the id counters while holding the model's lock, then writes them after releasing it through
 * QSaveFile, so the file on disk is either the old one or the whole new one. restore reads and
 * checks the whole file before it touches the model. Then, under the lock, it adds the accounts,
 * rebuilds each room and its tree while tracking the highest ids it meets, and last moves the
 * model's id counters past them. Each field name a writer uses must match the one its reader looks
 * up.
 */
#include "tools/devserver/StateSnapshot.h"

#include "tools/webservice/model/ServiceModel.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <algorithm>

using namespace webservice;

namespace {
QString text(const std::string &value)
{
    return QString::fromStdString(value);
}

std::string str(const QJsonValue &value)
{
    return value.toString().toStdString();
}

// Ids are decimal strings, so "17" gives 17; a string Qt cannot read as a number gives 0, so it
// never raises a highest id.
std::int64_t number(const std::string &id)
{
    return static_cast<std::int64_t>(QString::fromStdString(id).toLongLong());
}

// The quotas are cast to qint64, a type QJsonValue has a constructor for.
QJsonObject accountJson(const Account &a)
{
    return {{"userId", a.userId},
            {"email", text(a.email)},
            {"password", text(a.password)},
            {"facebookToken", text(a.facebookToken)},
            {"adminKey", text(a.adminKey)},
            {"locale", text(a.locale)},
            {"countryCode", text(a.countryCode)},
            {"optIn", a.optIn},
            {"firstName", text(a.firstName)},
            {"lastName", text(a.lastName)},
            {"quotaUsed", qint64(a.quotaUsed)},
            {"quotaAllowed", qint64(a.quotaAllowed)}};
}

// parentType is stored as the enum's integer and folderFrom casts it back, so reordering
// ParentType changes what saved snapshots mean.
QJsonObject folderJson(const Folder &f)
{
    return {{"id", text(f.id)},
            {"name", text(f.name)},
            {"parentId", text(f.parentId)},
            {"parentType", static_cast<int>(f.parentType)},
            {"readonly", f.readonly},
            {"remotelyOverquota", f.remotelyOverquota},
            {"supportsSubfolders", f.supportsSubfolders},
            {"selected", f.selected}};
}

QJsonObject documentJson(const Document &d)
{
    QJsonArray revisions;
    for (const DocumentRevision &r : d.revisions) {
        revisions.append(QJsonObject{{"id", qint64(r.id)},
                                     {"filename", text(r.filename)},
                                     {"version", r.version},
                                     {"size", qint64(r.size)},
                                     {"checksum", text(r.checksum)},
                                     {"uploadToServiceStatus", text(r.uploadToServiceStatus)},
                                     {"downloadable", r.downloadable},
                                     {"contentKey", text(r.contentKey)}});
    }
    return {{"id", text(d.id)},
            {"parentId", text(d.parentId)},
            {"parentType", static_cast<int>(d.parentType)},
            {"revisions", revisions}};
}

// "owner" holds the owner's user id, which restoreRoom hands to addRoom.
QJsonObject roomJson(const Room &room)
{
    QJsonArray folders;
    for (const Folder &f : room.tree.folders()) {
        folders.append(folderJson(f));
    }
    QJsonArray documents;
    for (const Document &d : room.tree.documents()) {
        documents.append(documentJson(d));
    }
    return {{"id", text(room.id)},
            {"owner", room.ownerUserId},
            {"name", text(room.name)},
            {"description", text(room.description)},
            {"service", text(room.service)},
            {"supportsSubfolders", room.supportsSubfolders},
            {"readonly", room.readonly},
            {"externalServiceSynchronizing", room.externalServiceSynchronizing},
            {"remotelyOverquota", room.remotelyOverquota},
            {"revision", qint64(room.revision)},
            {"folders", folders},
            {"documents", documents}};
}

// The highest ids the restored objects hold, which new ones must pass.
struct HighestIds
{
    // Rooms, folders and documents all draw from the one object id sequence, so one maximum covers
    // all three kinds.
    std::int64_t object = 0;
    // The highest document revision id across all rooms.
    std::int64_t revision = 0;
    // The highest room revision across all rooms.
    std::int64_t roomRevision = 0;
};

// The snapshot's whole object, or why there is none to restore.
StateSnapshot::Restored readState(const QString &path, QJsonObject &state)
{
    QFile file(path);
    if (!file.exists()) {
        return StateSnapshot::Restored::NoSnapshot;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        return StateSnapshot::Restored::Unreadable;
    }
    QJsonParseError parsed{};
    const QJsonDocument snapshot = QJsonDocument::fromJson(file.readAll(), &parsed);
    // state is set even when reading fails: after a parse error or a top-level array it is an
    // empty object, which the key check below also rejects.
    state = snapshot.object();
    if (parsed.error != QJsonParseError::NoError || !state.contains("accounts") ||
        !state.contains("rooms")) {
        return StateSnapshot::Restored::Unreadable;
    }
    return StateSnapshot::Restored::Done;
}

Account accountFrom(const QJsonObject &o)
{
    Account account;
    account.userId = o["userId"].toInt();
    account.email = str(o["email"]);
    account.password = str(o["password"]);
    account.facebookToken = str(o["facebookToken"]);
    account.adminKey = str(o["adminKey"]);
    account.locale = str(o["locale"]);
    account.countryCode = str(o["countryCode"]);
    account.optIn = o["optIn"].toBool();
    account.firstName = str(o["firstName"]);
    account.lastName = str(o["lastName"]);
    // toInteger keeps the full 64-bit quota; toInt would not.
    account.quotaUsed = o["quotaUsed"].toInteger();
    account.quotaAllowed = o["quotaAllowed"].toInteger();
    return account;
}

void restoreAccounts(ServiceModel &model, const QJsonArray &accounts)
{
    for (const QJsonValue &value : accounts) {
        model.addAccount(accountFrom(value.toObject()));
    }
}

Folder folderFrom(const QJsonObject &f)
{
    Folder folder;
    folder.id = str(f["id"]);
    folder.name = str(f["name"]);
    folder.parentId = str(f["parentId"]);
    folder.parentType = static_cast<ParentType>(f["parentType"].toInt());
    folder.readonly = f["readonly"].toBool();
    folder.remotelyOverquota = f["remotelyOverquota"].toBool();
    // A folder saved without these fields comes back as supporting subfolders and selected.
    folder.supportsSubfolders = f["supportsSubfolders"].toBool(true);
    folder.selected = f["selected"].toBool(true);
    return folder;
}

// Raises maxRevision in place to each revision id it reads, so the caller gets the maximum over
// all documents.
Document documentFrom(const QJsonObject &o, std::int64_t &maxRevision)
{
    Document d;
    d.id = str(o["id"]);
    d.parentId = str(o["parentId"]);
    d.parentType = static_cast<ParentType>(o["parentType"].toInt());
    for (const QJsonValue &value : o["revisions"].toArray()) {
        const QJsonObject r = value.toObject();
        DocumentRevision revision;
        revision.id = r["id"].toInteger();
        revision.filename = str(r["filename"]);
        revision.version = r["version"].toInt();
        revision.size = r["size"].toInteger();
        revision.checksum = str(r["checksum"]);
        revision.uploadToServiceStatus = str(r["uploadToServiceStatus"]);
        revision.downloadable = r["downloadable"].toBool(true);
        revision.contentKey = str(r["contentKey"]);
        maxRevision = std::max(maxRevision, revision.id);
        d.revisions.push_back(revision);
    }
    return d;
}

// Adds folders before documents, the same order roomJson writes them in.
void restoreTree(Room &room, const QJsonObject &o, HighestIds &highest)
{
    for (const QJsonValue &f : o["folders"].toArray()) {
        Folder folder = folderFrom(f.toObject());
        highest.object = std::max(highest.object, number(folder.id));
        room.tree.addFolder(folder);
    }
    for (const QJsonValue &d : o["documents"].toArray()) {
        Document document = documentFrom(d.toObject(), highest.revision);
        highest.object = std::max(highest.object, number(document.id));
        room.tree.addDocument(document);
    }
}

void restoreRoom(ServiceModel &model, const QJsonObject &o, HighestIds &highest)
{
    // addRoom gives the room a fresh id. It is then overwritten with the saved one, and the tree
    // is replaced by an empty one built for that id before the saved contents are added.
    Room &room = model.addRoom(o["owner"].toInt(), str(o["name"]), str(o["service"]));
    room.id = str(o["id"]);
    room.tree = RoomTree(room.id);
    room.description = str(o["description"]);
    room.supportsSubfolders = o["supportsSubfolders"].toBool();
    room.readonly = o["readonly"].toBool();
    room.externalServiceSynchronizing = o["externalServiceSynchronizing"].toBool();
    room.remotelyOverquota = o["remotelyOverquota"].toBool();
    room.revision = o["revision"].toInteger();
    // Journals are not kept: older event requests are told to list anew.
    room.events.expireUpTo(room.revision);
    // The room revisions keep their saved values, so the room revision counter must move past the
    // highest of them.
    highest.roomRevision = std::max(highest.roomRevision, room.revision);
    highest.object = std::max(highest.object, number(room.id));
    restoreTree(room, o, highest);
}

HighestIds restoreRooms(ServiceModel &model, const QJsonArray &rooms)
{
    HighestIds highest;
    for (const QJsonValue &value : rooms) {
        restoreRoom(model, value.toObject(), highest);
    }
    return highest;
}

// Each loop draws ids and throws them away until one is past the highest restored. For example,
// with highest.object 42 and a counter that hands out 1, 2, 3 and so on, the loop stops after
// drawing 43.
void advanceCounters(ServiceModel &model, const HighestIds &highest, const QJsonObject &ids)
{
    // New ids must not meet restored ones.
    while (number(model.nextObjectId()) <= highest.object) {
    }
    // Revision ids are compared as numbers directly; they are not strings.
    while (model.nextRevisionId() <= highest.revision) {
    }
    // A snapshot without "ids" makes toInteger give zeros for the saved counters passed below.
    while (model.nextRoomRevision() <= highest.roomRevision) {
    }
    // Ids of objects deleted before the save are past the highest kept one.
    model.advanceIdCounters({ids["nextObjectId"].toInteger(), ids["nextRevisionId"].toInteger(),
                             ids["roomRevision"].toInteger()});
}
} // namespace

// Returns false when the file cannot be opened, its permissions cannot be set, or the commit
// fails. In each of these cases any earlier file at path stays as it was.
bool StateSnapshot::save(ServiceModel &model, const QString &path)
{
    QJsonArray accounts;
    QJsonArray rooms;
    ServiceModel::IdCounters counters;
    {
        // The counters and the objects are copied under one lock, so the saved counters match the
        // saved objects.
        const auto guard = model.lock();
        counters = model.idCounters();
        // Accounts are visited by id from 1 up, stopping at the first id with no account. Each
        // account's rooms are saved right after it.
        for (int id = 1; const Account *account = model.account(id); ++id) {
            accounts.append(accountJson(*account));
            for (const Room *room : model.roomsOf(id)) {
                rooms.append(roomJson(*room));
            }
        }
    }
    const QJsonObject ids{{"nextObjectId", qint64(counters.nextObjectId)},
                          {"nextRevisionId", qint64(counters.nextRevisionId)},
                          {"roomRevision", qint64(counters.roomRevision)}};
    QSaveFile file(path);
    // The permissions are narrowed before any byte is written, so the passwords are never in a
    // file that others can read.
    if (!file.open(QIODevice::WriteOnly) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        return false;
    }
    file.write(QJsonDocument(QJsonObject{{"accounts", accounts}, {"rooms", rooms}, {"ids", ids}})
                   .toJson());
    // commit replaces the file at path only if every write succeeded.
    return file.commit();
}

// The model is touched only when readState returns Done. Any other result goes back to the caller
// unchanged, and the model is left as it was.
StateSnapshot::Restored StateSnapshot::restore(ServiceModel &model, const QString &path)
{
    QJsonObject state;
    const Restored read = readState(path, state);
    if (read != Restored::Done) {
        return read;
    }
    // Accounts go in first, then rooms, then the counters, since advanceCounters needs the maxima
    // that restoreRooms collects.
    const auto guard = model.lock();
    restoreAccounts(model, state["accounts"].toArray());
    const HighestIds highest = restoreRooms(model, state["rooms"].toArray());
    advanceCounters(model, highest, state["ids"].toObject());
    return Restored::Done;
}
