#include "sync/queue/conflicts/ConflictGroup.h"

#include "core/base/Logger.h"
#include "core/model/Folder.h"
#include "core/model/LocalFile.h"
#include "core/model/Room.h"
#include "sync/queue/EngineLink.h"
#include "sync/queue/SyncQueue.h"

namespace {
const QString Caller = QStringLiteral("SyncQueue::handleQueueConflicts");
} // namespace

ConflictGroup::ConflictGroup(SyncQueue &queue, bool &repeat)
    : queue_(queue)
    , repeat_(repeat)
{}

void ConflictGroup::askRepeat()
{
    repeat_ = true;
}

EngineLink &ConflictGroup::engine() const
{
    return queue_.engine();
}

ChangeLists &ConflictGroup::lists() const
{
    return queue_.lists();
}

void ConflictGroup::log(const QString &format) const
{
    if (Logger *logger = queue_.logger())
        logger->log(format.arg(Caller), 1);
}

void ConflictGroup::log(const QString &format, const QString &first) const
{
    if (Logger *logger = queue_.logger())
        logger->log(format.arg(Caller, first), 1);
}

void ConflictGroup::log(const QString &format, const QString &first, const QString &second) const
{
    if (Logger *logger = queue_.logger())
        logger->log(format.arg(Caller, first, second), 1);
}

void ConflictGroup::saveContent() const
{
    engine().saveContent();
}

QList<LocalFilePtr> ConflictGroup::newFilesAndCopies() const
{
    QList<LocalFilePtr> items = lists().filesNewLocally;
    for (const LocalCopy &entry : std::as_const(lists().copiesMadeLocally))
        items.append(entry.copy);
    return items;
}

bool ConflictGroup::keepClashingItem(const LocalFilePtr &item, const QString &serverName)
{
    if (!item || item->name() == serverName)
        return false;
    log(QStringLiteral("%1 conflict: name clash, %2 left as it is beside \"%3\""),
        LocalFile::toString(item), serverName);
    reportNameClash(item);
    queue_.setAside().append(item);
    askRepeat();
    return true;
}

void ConflictGroup::reportNameClash(const LocalFilePtr &item) const
{
    engine().reportNameClash(item);
}

bool ConflictGroup::sameFolder(const FolderPtr &a, const FolderPtr &b)
{
    if (!a || !b)
        return false;
    if (a->isRoot() || b->isRoot()) {
        const RoomPtr roomA = a->room();
        const RoomPtr roomB = b->room();
        return a->isRoot() && b->isRoot() && roomA && roomB && roomA->id() == roomB->id();
    }
    return a->isSameFolder(b);
}
