#include "sync/queue/operations/ServerCreateFolder.h"

#include "core/fs/AlternateStream.h"
#include "core/fs/OwnedFd.h"
#include "core/model/AccountContent.h"
#include "core/model/Folder.h"
#include "core/model/LocalFile.h"
#include "core/model/Room.h"
#include "net/api/VNetworkConnection.h"
#include "sync/queue/AheadCompletions.h"
#include "sync/queue/SyncQueue.h"

#include <QFile>
#include <QUuid>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>

QueueOperation::Outcome ServerCreateFolder::run()
{
    const LocalFilePtr &local = item().localFile;
    if (!local || local->children().isEmpty())
        return done();
    const LocalFilePtr parentLocal = local->parent();
    const FolderPtr parent = parentLocal ? parentLocal->folder() : FolderPtr();
    if (!parent) {
        return done(VStatus(),
                    QStringLiteral("%1 error: can't find parent web folder %2 (%3)")
                        .arg(name(), LocalFile::toString(parentLocal), LocalFile::toString(local)));
    }
    const RoomPtr room = parent->room();
    const QString roomId = room ? room->id() : QString();
    const QString parentId = parent->isRoot() ? roomId : parent->id();
    const int parentType = parent->isRoot() ? ParentType::Room : ParentType::Folder;
    setSubject(nativePath(local->fullPath()));
    // What the name rule keeps other computers from creating stays here.
    if (!checkName(local->fullPath(), local->name()))
        return Outcome::Finished;
    // Held from before the request, so that the folder's id reaches the
    // folder however the user renames or moves it before the answer comes.
    const OwnedFd held(::open(QFile::encodeName(local->fullPath()).constData(),
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    const int openError = held.isValid() ? 0 : errno;
    // A folder the user renamed, moved or removed since it was taken in is
    // not made under the name it had: the next pass takes it in where it is.
    if (openError == ENOENT || openError == ENOTDIR || openError == ELOOP) {
        return done(VStatus(),
                    QStringLiteral("%1 info: folder %2 is no longer at its place, the next pass "
                                   "takes it in where it is")
                        .arg(name(), LocalFile::toString(local)));
    }
    if (openError != 0) {
        waitForRetry();
        return done(VStatus(VStatus::LocalFileError, QString()),
                    QStringLiteral("%1 error: couldn't open folder %2 (%3)")
                        .arg(name(), LocalFile::toString(local),
                             QString::fromLocal8Bit(std::strerror(openError))));
    }
    const std::optional<QString> token = recordIntent(parentId, parentType, held);
    if (!token) {
        return done(VStatus(VStatus::LocalFileError, QString()),
                    QStringLiteral("%1 error: couldn't record the creation of folder %2")
                        .arg(name(), LocalFile::toString(local)));
    }
    FolderPtr created;
    const VStatus status =
        connection().addFolder(local->name(), roomId, parentId, parentType, created);
    if (created)
        queue().aheadCompletions().answered(*token);
    if (!created) {
        requestFailed(*token, status);
        return done(status, QStringLiteral("%1 error: couldn't create folder %2")
                                .arg(name(), LocalFile::toString(local)));
    }
    recordFolder(created, parent, parentId, parentType, held);
    return done();
}

// On the disk before the service is asked: a folder it makes without its
// answer reaching us is still found as this one, wherever the user moves it.
std::optional<QString> ServerCreateFolder::recordIntent(const QString &parentId, int parentType,
                                                        const OwnedFd &held)
{
    const QString path = item().localFile->fullPath();
    AheadCompletions &completions = queue().aheadCompletions();
    CreatedAheadEntry intent = completions.entryFor(path, parentId, parentType);
    intent.folder = true;
    intent.token = QUuid::createUuid().toString(QUuid::WithoutBraces);
    struct stat info
    {};
    if (::fstat(held.get(), &info) == 0)
        intent.inode = info.st_ino;
    if (!completions.intended(intent))
        return std::nullopt;
    return intent.token;
}

void ServerCreateFolder::recordFolder(const FolderPtr &created, const FolderPtr &parent,
                                      const QString &parentId, int parentType, const OwnedFd &held)
{
    const LocalFilePtr &local = item().localFile;
    // The folder keeps its identity through a rename or move while the
    // program is stopped, as one made from the server's does. The record
    // keeps the name the folder had when it was asked for: the next build
    // finds the folder by this id wherever the user has put it since.
    writeAlternateStream(held.get(), StreamName::FolderId, created->id());
    clearError(nativePath(local->fullPath()));
    notify(SyncEventCode::ServerFolderCreated, nativePath(local->fullPath()));
    if (AccountContent *listedContent = listed()) {
        if (const FolderPtr listedParent = listedContent->findParentFolder(parentId, parentType))
            listedParent->addFolder(created);
    }
    const FolderPtr folder = Folder::create();
    folder->setId(created->id());
    folder->setName(local->name());
    local->setFolder(folder);
    parent->addFolder(folder);
    save();
}
