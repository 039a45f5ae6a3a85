#pragma once

#include "core/base/VStatus.h"
#include "core/model/ModelTypes.h"
#include "sync/engine/ExternFile.h"
#include "sync/queue/QueueItem.h"

#include <QList>
#include <QSet>
#include <QSharedPointer>
#include <QString>

#include <memory>

class AccountContent;
class FileUtils;
class KeptPlaces;
class Logger;
class SyncNotifier;
class VNetworkConnection;
class VSyncFiles;
struct ServiceInfo;

// What the sync queue, its operations and conflict rules, and the engine's
// jobs see of the engine: the three trees, the services around them (saving,
// error reports, events, paths, the disk) and whether the work is to end.
// The engine implements it; a test may hand a job a small link of its own
// where a whole engine is more than the job needs.
class EngineLink
{
public:
    EngineLink() = default;
    virtual ~EngineLink() = default;
    EngineLink(const EngineLink &) = delete;
    EngineLink &operator=(const EngineLink &) = delete;

    // The synced state, saved to the account's content file.
    virtual AccountContent &knownContent() = 0;
    // The latest server listing; null before the first one.
    virtual AccountContent *listedContent() const = 0;
    virtual void replaceServerContent(std::unique_ptr<AccountContent> content) = 0;
    // The places of the rooms' folders that the listing keeps up to date;
    // null where none are kept, and a look into a journal reads it all.
    virtual KeptPlaces *keptPlaces() { return nullptr; }
    // The local tree's root, named with the absolute root path; null until
    // the tree is built and again after a stop threw it away.
    virtual const LocalFilePtr &localRoot() const = 0;
    virtual void setLocalRoot(LocalFilePtr root) = 0;

    // The engine is stopping.
    virtual bool stopRequested() const = 0;
    // The engine is stopping or the running pass was cancelled.
    virtual bool isCancelled() const = 0;

    virtual Logger *logger() const = 0;
    // Null only for a link that talks to no server.
    virtual VNetworkConnection *connection() const = 0;
    virtual SyncNotifier &notifier() = 0;
    virtual const std::shared_ptr<FileUtils> &fileUtils() const = 0;
    virtual void saveContent() = 0;
    // How many new files a pass may move at once (1: one at a time).
    virtual int parallelTransfers() const = 0;
    // For a new file that is now the same on disk and on the server: such
    // saves may be gathered.
    virtual void saveContentAfterNewFile() = 0;

    virtual QString absoluteRootPath() const = 0;
    // The path form of user texts and events; empty outside the account.
    virtual QString toNativePath(const QString &path) const = 0;

    // Around the queue's changes on disk: a rename announced beforehand is
    // not taken for the user's when the monitor reports it.
    virtual void beforeFileChange(const QString &path) = 0;
    virtual void afterFileChange(const QString &path) = 0;
    virtual void expectLocalRename(const QString &from, const QString &to) = 0;
    virtual void cancelExpectedRename() = 0;

    // Refuses names other devices cannot hold and names longer than the
    // disk allows.
    virtual bool isValidFilename(const QString &path, const QString &name) const = 0;
    // True when the trash took the item.
    virtual bool moveFileToRecycleBin(const QString &path) = 0;
    virtual bool renameConflictingFile(const QString &path, int conflictKind) = 0;
    // Unlinks the item and everything below it from the known content.
    virtual void removeFromTree(const LocalFilePtr &item) = 0;
    virtual void clearIdStreams(const QString &path) = 0;

    virtual void reportError(const VStatus &status, const QString &nativePath, int kind) = 0;
    virtual void clearError(const QString &nativePath) = 0;
    // Stores the text for the path and tells the user when it is new there.
    virtual void announceErrorText(const QString &nativePath, const QString &text) = 0;
    virtual bool isNameClashLeftAlone(const LocalFilePtr &item) = 0;
    virtual void reportNameClash(const LocalFilePtr &item) = 0;
    // A link, FIFO, socket or device node is named in the log once while the
    // engine runs, whichever part meets it: true the first time for the path.
    virtual bool noticeUnsynced(const QString &path) = 0;
    // Whether such an entry was named at the path while the engine runs.
    virtual bool isUnsyncedNoticed(const QString &path) const = 0;

    // An uploaded file the server may still be forwarding to its channel.
    virtual void addPendingForward(const FilePtr &file) = 0;
    // The uploads asked for from the context menu and not yet done.
    virtual QSet<ExternFile> externFiles() const = 0;
    virtual void removeExternFile(const QString &path, const QString &name,
                                  const QString &roomName) = 0;
    // Null for a service the engine does not know.
    virtual QSharedPointer<ServiceInfo> service(const QString &code) const = 0;
    virtual void setRoomIcon(const RoomPtr &room, bool force) = 0;

    QString absolutePath(const QString &relative) const;
    // The item of the local tree at that path, letter case and
    // normalisation aside; null outside the tree.
    LocalFilePtr findLocalFile(const QString &path) const;
    // The item at exactly that path: a sibling whose name differs only in
    // case or normalisation is another item.
    LocalFilePtr findExactLocalFile(const QString &path) const;
    // The context-menu uploads as queue items, one each.
    QList<QueueItem> externUploads() const;
    // Moves the local item out of the way under a conflict name; when that
    // cannot be done, the item keeps its name and loses its server link, and
    // the answer is false. With namedAfter the copy is named after that path,
    // and goes there, instead of after the item's own.
    bool renameAsConflict(const LocalFilePtr &item, int conflictKind,
                          const QString &namedAfter = QString());
    // Whether the service of the file's room takes the file's extension.
    bool isExtensionSupported(const LocalFilePtr &item) const;
    // Each known room's icon, set where it is missing.
    void setRoomIcons();
};

// The engine's own link: the queue knows the engine by name only.
EngineLink &linkOf(VSyncFiles &engine);
