#pragma once

#include <QString>

// What a directory entry itself is, links not followed. Only plain files
// and folders are ever synced: a link would upload what it points to
// (outside the synced root, or the same content twice, or a loop), and the
// other kinds have no content to upload.
enum class EntryKind
{
    Missing,
    File,
    Folder,
    SymbolicLink,
    Fifo,
    Socket,
    Device
};

namespace EntryKinds {
EntryKind at(const QString &path);
bool isSyncable(EntryKind kind);
// The kind as a log line names it: "symbolic link", "FIFO", ...
QString name(EntryKind kind);
// Why the path cannot be synced whatever it is: a name that is not valid
// UTF-8 (it cannot travel to the server, nor be found again under the text
// it was read as) or a path too long for the system's calls. Empty when
// there is no such reason.
QString nameProblem(const QString &path);
} // namespace EntryKinds
