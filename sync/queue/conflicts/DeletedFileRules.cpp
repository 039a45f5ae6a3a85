#include "sync/queue/conflicts/DeletedFileRules.h"

#include "core/fs/AlternateStream.h"
#include "core/model/File.h"
#include "core/model/Folder.h"
#include "core/model/LocalFile.h"
#include "sync/queue/SyncQueue.h"

bool DeletedFileRules::apply()
{
    const QList<FilePtr> gone = lists().filesGoneOnServer;
    for (const FilePtr &file : gone) {
        if (lists().filesMovedLocally.contains(file))
            keepDeletionOverMove(file);
        if (lists().filesChangedLocally.contains(file)) {
            keepLocalChange(file);
            return true;
        }
        forgetMovedCopies(file);
    }
    return false;
}

// The deletion stays queued and takes the file from its new place; nothing
// else of this build touches it.
void DeletedFileRules::keepDeletionOverMove(const FilePtr &file)
{
    log(QStringLiteral("%1 conflict: del-move file %2"), File::toString(file));
    if (const LocalFilePtr item = file->localFile())
        queue().setAside().append(item);
    lists().filesMovedLocally.removeAll(file);
}

// Forgotten by the known content, the file is new to the next collection and
// goes up as a new document.
void DeletedFileRules::keepLocalChange(const FilePtr &file)
{
    log(QStringLiteral("%1 conflict: del-mod file %2"), File::toString(file));
    // A move of the same file set it aside for the deletion, which no longer
    // goes: the edited file is collected as new.
    if (const LocalFilePtr item = file->localFile())
        queue().setAside().removeAll(item);
    if (const FolderPtr folder = file->folder())
        folder->removeFile(file);
    saveContent();
    lists().filesChangedLocally.removeAll(file);
    lists().filesGoneOnServer.removeAll(file);
    askRepeat();
}

// No copy of a deleted document is made on the server. The document's own
// file moved into another room is forgotten and loses its id, so that it
// goes up as a new document there.
void DeletedFileRules::forgetMovedCopies(const FilePtr &file)
{
    auto &copies = lists().copiesMadeLocally;
    bool logged = false;
    for (auto entry = copies.begin(); entry != copies.end();) {
        if (entry->source != file) {
            ++entry;
            continue;
        }
        if (!logged) {
            log(QStringLiteral("%1 conflict: del-copy file %2"), File::toString(file));
            logged = true;
        }
        if (entry->copy && entry->copy == file->localFile()) {
            if (const FolderPtr folder = file->folder())
                folder->removeFile(file);
            saveContent();
            askRepeat();
            removeAlternateStream(entry->copy->fullPath(), StreamName::DocumentId);
        }
        entry = copies.erase(entry);
    }
}
