#include "sync/listing/AccountLister.h"

#include "core/model/AccountContent.h"
#include "core/model/File.h"
#include "core/model/Folder.h"
#include "core/model/Room.h"
#include "core/xml/VXMLDocument.h"
#include "net/api/AnswerParser.h"
#include "net/api/ApiValues.h"
#include "net/api/VNetworkConnection.h"
#include "net/http/HttpAnswer.h"
#include "sync/listing/EventFetcher.h"
#include "sync/listing/ListingHelpers.h"
#include "sync/listing/ListingState.h"
#include "sync/listing/PartialListing.h"

#include <QMutexLocker>
#include <QQueue>
#include <tinyxml.h>

const QString AccountLister::NoSuchRoomId = QStringLiteral("CLIENT_PSYNC_NO_SUCH_ROOM");

namespace {
const QString RootFolderKey = QStringLiteral("0");
const QString PartialTag = QStringLiteral("AccountLister::doPartialListing");

// A room's rights (read-only, sub-folders) come with the room list and live
// on its root folder, where the queue's tests of a place look for them.
void copyRoomFlags(const Room &from, Room &to)
{
    to.rootFolder()->setFlags(from.rootFolder()->flags());
}

VStatus aborted()
{
    return VStatus(VStatus::Aborted, QString());
}
} // namespace

AccountLister::AccountLister(VNetworkConnection *connection)
    : connection_(connection)
    , partial_(std::make_unique<PartialListing>(*this, connection))
{}

AccountLister::~AccountLister() = default;

bool AccountLister::isAborted() const
{
    return connection_->isAborted();
}

void AccountLister::log(const QString &line) const
{
    connection_->log(line);
}

VStatus AccountLister::fullListing(std::unique_ptr<AccountContent> &content)
{
    AccountContent *fetched = nullptr;
    const VStatus status = connection_->getRooms(fetched);
    std::unique_ptr<AccountContent> roomList(fetched);
    if (!status.isOk() || !roomList)
        return status;
    if (listingState_)
        listingState_->startResume();
    if (!content)
        content = std::make_unique<AccountContent>();

    for (const RoomPtr &server : roomList->rooms()) {
        if (isAborted())
            return aborted();
        const RoomPtr known = content->findRoom(server->id());
        if (known) {
            const bool unchanged = known->listed() && known->revision() == server->revision();
            if (!unchanged && !server->externalServiceSynchronizing()) {
                const VStatus listed = listRoom(known, server);
                if (!listed.isOk())
                    return listed;
            }
            known->setName(server->name());
            known->setService(server->service());
            known->setDescription(server->description());
            known->setExternalServiceSynchronizing(server->externalServiceSynchronizing());
            copyRoomFlags(*server, *known);
            continue;
        }
        const RoomPtr added = Room::create();
        added->setId(server->id());
        added->setName(server->name());
        added->setDescription(server->description());
        added->setService(server->service());
        added->setExternalServiceSynchronizing(server->externalServiceSynchronizing());
        copyRoomFlags(*server, *added);
        content->addRoom(added);
        listingState_ = std::make_unique<ListingState>();
        if (server->externalServiceSynchronizing())
            continue;
        const VStatus listed = listRoom(added, server);
        if (!listed.isOk())
            return listed;
    }
    listingState_.reset();
    for (const RoomPtr &room : content->rooms()) {
        if (!roomList->findRoom(room->id()))
            content->removeRoom(room);
    }
    content->setQuotaTransferred(roomList->quotaTransferred());
    content->setQuotaAllowed(roomList->quotaAllowed());
    return VStatus();
}

VStatus AccountLister::listRoom(const RoomPtr &modelRoom, const RoomPtr &serverRoom)
{
    const bool afresh = !listingState_ || listingState_->roomId() != modelRoom->id() ||
                        listingState_->revision() != serverRoom->revision();
    if (afresh) {
        listingState_ = std::make_unique<ListingState>();
        clearSubFolders(modelRoom->rootFolder());
        clearFiles(modelRoom->rootFolder());
        modelRoom->setListed(false);
    }
    listingState_->enterRoom(serverRoom->id());
    listingState_->setRevision(serverRoom->revision());
    const VStatus status = fullListingResumable(modelRoom, *listingState_);
    if (!status.isOk()) {
        if (!isTransientStatus(status)) {
            listingState_.reset();
            clearSubFolders(modelRoom->rootFolder());
            clearFiles(modelRoom->rootFolder());
        }
        return status;
    }
    modelRoom->setListed(true);
    listingState_.reset();
    return VStatus();
}

VStatus AccountLister::fullListingResumable(const RoomPtr &room, ListingState &state)
{
    const QString tag = QStringLiteral("AccountLister::fullListingResumable");
    if (!state.resumingFolder()) {
        const VStatus folders = connection_->getFolders(room);
        if (!folders.isOk()) {
            log(QStringLiteral("%1 error: retrieving folders from server room %2")
                    .arg(tag, Room::toString(room)));
            return folders;
        }
    } else {
        log(QStringLiteral("%1 debug: resuming full listing, skipping listing folders %2")
                .arg(tag, Room::toString(room)));
    }
    if (isAborted())
        return aborted();
    const VStatus documents = fullGetDocuments(room, state);
    if (!documents.isOk()) {
        log(QStringLiteral("%1 error: retrieving categories from server room %2")
                .arg(tag, Room::toString(room)));
        return documents;
    }
    return VStatus();
}

VStatus AccountLister::fullGetDocuments(const RoomPtr &room, ListingState &state)
{
    const QString tag = QStringLiteral("AccountLister::fullGetDocuments");
    QQueue<FolderPtr> queue;
    queue.enqueue(room->rootFolder());
    while (!queue.isEmpty()) {
        const FolderPtr folder = queue.dequeue();
        for (const FolderPtr &sub : folder->subFolders())
            queue.enqueue(sub);
        const QString key = folder->isRoot() ? RootFolderKey : folder->id();
        if (!state.enterFolder(key)) {
            log(QStringLiteral("%1 debug: resuming full listing, skipping folder %2")
                    .arg(tag, Folder::toString(folder)));
            continue;
        }
        if (state.page() != 1)
            log(QStringLiteral("%1 debug: resuming full listing, page %3 %2")
                    .arg(tag, Folder::toString(folder), QString::number(state.page())));
        const VStatus status = getFolderDocumentsResumable(folder, state);
        if (!status.isOk())
            return status;
    }
    return VStatus();
}

VStatus AccountLister::getFolderDocumentsResumable(const FolderPtr &folder, ListingState &state)
{
    QMutexLocker locker(&connection_->sessionMutex());
    for (int page = state.page();; ++page) {
        state.setPage(page);
        bool lastPage = false;
        const VStatus status = getDocumentsPage(folder, page, lastPage);
        if (!status.isOk())
            return status;
        if (lastPage)
            return VStatus();
    }
}

VStatus AccountLister::getFolderDocuments(const FolderPtr &folder)
{
    QMutexLocker locker(&connection_->sessionMutex());
    for (int page = 1;; ++page) {
        bool lastPage = false;
        const VStatus status = getDocumentsPage(folder, page, lastPage);
        if (!status.isOk())
            return status;
        if (lastPage)
            return VStatus();
    }
}

VStatus AccountLister::getDocumentsPage(const FolderPtr &folder, int page, bool &lastPage)
{
    QMutexLocker locker(&connection_->sessionMutex());
    const QString tag = QStringLiteral("AccountLister::getDocumentsPage");
    lastPage = false;
    const RoomPtr room = folder->room();
    if (!room)
        return VStatus(VStatus::InternalError, QString());
    const bool atRoot = folder->isRoot();
    const QString path =
        atRoot ? QStringLiteral("api/rooms/%1").arg(room->id())
               : QStringLiteral("api/rooms/%1/folders/%2").arg(room->id(), folder->id());
    QSharedPointer<HttpAnswer> answer;
    VStatus status = connection_->sessionGet(path,
                                             {{QStringLiteral("page"), QString::number(page)},
                                              {QStringLiteral("count"), QString::number(PageSize)}},
                                             answer);
    if (!status.isOk())
        answer.reset();
    status = connection_->handleRequestFailure(answer, tag, status);
    if (!status.isOk())
        return status;
    VXMLDocument document;
    status = connection_->parseXmlAnswer(document, answer, tag, status);
    if (!status.isOk())
        return status;

    const TiXmlElement *root = document.root();
    const char *expected = atRoot ? "room" : "folder";
    if (root->ValueStr() != expected) {
        log(QStringLiteral("%1 error: no appropriate <room> or <folder> in answer: %2")
                .arg(tag, VXMLDocument::nodeToString(root)));
        return VStatus(VStatus::ServerError, QString());
    }
    const qint64 revision =
        stringToInt64(VXMLDocument::childText(root, QStringLiteral("revision")), 0);
    if (revision != room->revision()) {
        log(QStringLiteral("%1 error: listing has changed in %2: %3 != %4")
                .arg(tag, folder->id(), QString::number(revision),
                     QString::number(room->revision())));
        return VStatus(VStatus::ListingChanged, QString());
    }
    const TiXmlElement *content = root->FirstChildElement("content");
    if (!content) {
        log(QStringLiteral("%1 error: no <content> in answer: %2")
                .arg(tag, VXMLDocument::nodeToString(root)));
        return VStatus(VStatus::ServerError, QString());
    }
    const QString parentId = atRoot ? room->id() : folder->id();
    const int parentType = atRoot ? ParentType::Room : ParentType::Folder;
    AccountContent *model = folder->content();
    int count = 0;
    for (const TiXmlElement *element = content->FirstChildElement("document"); element;
         element = element->NextSiblingElement("document")) {
        ++count;
        FilePtr file;
        status = connection_->answerParser().parseDocumentWithRevision(element, room->id(), file);
        if (!status.isOk()) {
            log(QStringLiteral("%1 error parsing a document").arg(tag));
            return status;
        }
        if (file->parentId() != parentId || file->parentType() != parentType) {
            log(QStringLiteral("%1 error: file returned on wrong folder %2 [%3]")
                    .arg(tag, Folder::toString(folder), File::toString(file)));
            return VStatus(VStatus::ServerError, QString());
        }
        // A server that ignores the page number would hand out the same page
        // for ever; a document met twice in one folder ends the listing.
        const FilePtr known = model ? model->findFile(file->documentId()) : FilePtr();
        if (known && known->folder() == folder) {
            log(QStringLiteral("%1 error: page %2 repeats a document of %3 [%4]")
                    .arg(tag, QString::number(page), Folder::toString(folder),
                         File::toString(file)));
            return VStatus(VStatus::ServerError, QString());
        }
        folder->addFile(file);
    }
    lastPage = count < PageSize;
    return VStatus();
}

VStatus AccountLister::doPartialListing(std::unique_ptr<AccountContent> &content)
{
    QMutexLocker locker(&connection_->sessionMutex());
    if (!content)
        return VStatus(VStatus::InternalError, QString());
    AccountContent *fetched = nullptr;
    const VStatus status = connection_->getRooms(fetched);
    std::unique_ptr<AccountContent> roomList(fetched);
    if (!status.isOk() || !roomList)
        return status;
    if (listingState_)
        listingState_->startResume();
    const VStatus listed = listUnlistedRooms(*content, *roomList);
    if (!listed.isOk())
        return listed;
    listingState_.reset();
    for (const RoomPtr &room : content->rooms()) {
        if (!roomList->findRoom(room->id()))
            content->removeRoom(room);
    }
    return partial_->update(content, std::move(roomList));
}

VStatus AccountLister::listUnlistedRooms(AccountContent &model, AccountContent &roomList)
{
    for (const RoomPtr &server : roomList.rooms()) {
        const RoomPtr room = model.findRoom(server->id());
        if (!room)
            continue;
        room->setExternalServiceSynchronizing(server->externalServiceSynchronizing());
        if (server->externalServiceSynchronizing())
            continue;
        if (isAborted())
            return aborted();
        if (room->listed())
            continue;
        log(QStringLiteral("%1 tmp: full listing refreshing-empty %2")
                .arg(PartialTag, Room::toString(room)));
        room->setName(server->name());
        room->setService(server->service());
        const VStatus status = listRoom(room, server);
        if (!status.isOk())
            return status;
    }
    return VStatus();
}

bool AccountLister::partialApplyUpdate(AccountContent &model, const ServerEvent &event)
{
    return partial_->applyUpdate(model, event);
}

VStatus AccountLister::partialFixSelection(AccountContent &newModel, AccountContent &oldModel)
{
    return partial_->fixSelection(newModel, oldModel);
}

VStatus AccountLister::partialCreateNewFolders(AccountContent &newModel, const RoomPtr &corrector)
{
    return partial_->createNewFolders(newModel, corrector);
}

VStatus AccountLister::partialDeleteSpuriousFolders(const RoomPtr &room, AccountContent &corrector)
{
    return partial_->deleteSpuriousFolders(room, corrector);
}

VStatus AccountLister::partialListSelection(AccountContent &newModel)
{
    return partial_->listSelection(newModel);
}

const QSet<QString> &AccountLister::selectedFolders() const
{
    return partial_->selectedFolders();
}

VStatus AccountLister::partialGetUpdates(const QString &roomId, qint64 start,
                                         ServerEventList &events)
{
    return EventFetcher(*connection_).fetch(roomId, start, events);
}

VStatus AccountLister::partialGetUpdatesPage(const QString &roomId, qint64 start,
                                             ServerEventList &events, bool &lastPage)
{
    return EventFetcher(*connection_).fetchPage(roomId, start, events, lastPage);
}
