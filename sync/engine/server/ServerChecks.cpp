#include "sync/engine/server/ServerChecks.h"

#include "core/model/AccountContent.h"
#include "core/model/File.h"
#include "core/model/Room.h"
#include "net/api/VNetworkConnection.h"
#include "sync/engine/SyncTimers.h"
#include "sync/engine/report/SyncEvent.h"
#include "sync/engine/report/SyncNotifier.h"
#include "sync/queue/EngineLink.h"
#include "sync/queue/FetchWorkers.h"

ServerChecks::~ServerChecks() = default;

void ServerChecks::checkRoomChanges()
{
    AccountContent *fetched = nullptr;
    const VStatus status = engine_.connection()->getRooms(fetched);
    std::unique_ptr<AccountContent> rooms(fetched);
    engine_.notifier().noteServerStatus(status);
    if (!rooms) {
        if (status.code() == VStatus::ServerOverload)
            timers_.raiseBackoff();
        return;
    }
    if (roomsChanged(*rooms)) {
        timers_.syncIn.storeRelease(0);
        checkedRooms_ = std::move(rooms);
    }
}

// A room the listing does not know yet also needs a full listing. A room
// the server lists in a form that cannot be read has not changed.
bool ServerChecks::roomsChanged(const AccountContent &rooms)
{
    AccountContent *listed = engine_.listedContent();
    if (!listed)
        return true;
    engine_.notifier().announceQuota(rooms, false);
    for (const RoomPtr &room : rooms.rooms()) {
        const RoomPtr known = listed->findRoom(room->id());
        if (!known) {
            timers_.fullListingIn.storeRelease(0);
            return true;
        }
        if (known->revision() != room->revision())
            return true;
    }
    for (const RoomPtr &room : listed->rooms()) {
        if (!rooms.findRoom(room->id()) && !rooms.isUnreadableRoom(room->id()))
            return true;
    }
    return false;
}

// One question whether the server still forwards a document, asked on a
// transfer worker's client. A failed or stopped question answers yes, as
// on the engine's own client.
struct ForwardQuestion : TransferJob
{
    ForwardQuestion(QString room, QString document)
        : roomId(std::move(room))
        , documentId(std::move(document))
    {}

    VStatus run(VNetworkConnection &peer) override
    {
        inProgress = peer.isUploadInProgress(roomId, documentId);
        return VStatus();
    }

    const QString roomId;
    const QString documentId;
    bool inProgress = true;
};

// The entries whose document the listing still holds are asked about, a
// few at once on the transfer workers when the account moves more than one
// file at a time; the list is walked in its order all the same.
void ServerChecks::checkPendingForwards()
{
    if (pendingForwards_.isEmpty())
        return;
    const int width = engine_.parallelTransfers();
    std::unique_ptr<FetchWorkers> workers;
    if (width > 1 && pendingForwards_.size() > 1)
        workers = std::make_unique<FetchWorkers>(engine_.connection(), width);
    std::vector<std::shared_ptr<ForwardQuestion>> questions = askAhead(workers.get());
    const auto stopRequested = [this] { return engine_.isCancelled(); };
    qsizetype index = 0;
    for (auto it = pendingForwards_.begin(); it != pendingForwards_.end(); ++index) {
        const std::shared_ptr<ForwardQuestion> &question = questions.at(std::size_t(index));
        if (question)
            workers->await(*question, stopRequested);
        if (engine_.isCancelled()) {
            finishAll(workers.get(), questions);
            return;
        }
        if (!stillForwarding(*it, question.get()))
            it = pendingForwards_.erase(it);
        else
            ++it;
    }
    engine_.notifier().notify(pendingForwards_.isEmpty() ? SyncEventCode::UploadsForwarded
                                                         : SyncEventCode::UploadsForwarding);
}

// The listed document of an entry, which the question names; null when
// the record or its document has gone.
FilePtr ServerChecks::listedDocument(const QWeakPointer<File> &entry) const
{
    AccountContent *listed = engine_.listedContent();
    const FilePtr file = entry.toStrongRef();
    const FilePtr found = file && listed ? listed->findFile(file->documentId()) : FilePtr();
    return found && found->room() ? found : FilePtr();
}

std::vector<std::shared_ptr<ForwardQuestion>> ServerChecks::askAhead(FetchWorkers *workers) const
{
    std::vector<std::shared_ptr<ForwardQuestion>> questions(std::size_t(pendingForwards_.size()));
    if (!workers)
        return questions;
    for (qsizetype i = 0; i < pendingForwards_.size(); ++i) {
        const FilePtr found = listedDocument(pendingForwards_.at(i));
        if (!found)
            continue;
        auto question = std::make_shared<ForwardQuestion>(found->room()->id(), found->documentId());
        if (workers->start(question))
            questions[std::size_t(i)] = std::move(question);
    }
    return questions;
}

bool ServerChecks::stillForwarding(const QWeakPointer<File> &entry,
                                   const ForwardQuestion *question) const
{
    const FilePtr found = listedDocument(entry);
    if (!found)
        return false;
    if (question)
        return question->inProgress;
    return engine_.connection()->isUploadInProgress(found->room()->id(), found->documentId());
}

// A stopped check lets go of its questions only once no worker runs them.
void ServerChecks::finishAll(FetchWorkers *workers,
                             const std::vector<std::shared_ptr<ForwardQuestion>> &questions)
{
    if (!workers)
        return;
    workers->abort();
    for (const std::shared_ptr<ForwardQuestion> &question : questions) {
        if (question)
            workers->finish(*question, nullptr);
    }
}
