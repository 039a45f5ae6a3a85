#pragma once

#include <QSharedPointer>
#include <QString>
#include <QWeakPointer>

// The vocabulary of the sync tree model: its record classes are held by
// shared references downwards and weak references upwards and across.
class LocalFile;
class Room;
class Folder;
class File;
class AccountContent;

using LocalFilePtr = QSharedPointer<LocalFile>;
using RoomPtr = QSharedPointer<Room>;
using FolderPtr = QSharedPointer<Folder>;
using FilePtr = QSharedPointer<File>;

// What holds a file or folder: its parentId names a folder or a room.
namespace ParentType {
enum : int
{
    None = 0,
    Folder = 1,
    Room = 2,
};
} // namespace ParentType

namespace FolderFlags {
enum : int
{
    SupportsSubfolders = 1,
    Writable = 2,
    All = SupportsSubfolders | Writable,
};
} // namespace FolderFlags

namespace FileFlags {
enum : int
{
    Downloadable = 1,
    Updatable = 2,
    All = Downloadable | Updatable,
};
} // namespace FileFlags

// 1 -> "Folder", 2 -> "Room", anything else -> the empty text.
QString parentTypeToString(int type);
// "Folder" -> 1, "Room" -> 2 (compared as names, so case does not matter), else 0.
int parentTypeFromString(const QString &text);
// A copy of text with the ASCII character c appended.
QString appendChar(const QString &text, char c);
