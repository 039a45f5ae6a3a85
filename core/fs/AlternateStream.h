#pragma once

#include <QString>

class Logger;

// The server id that each synced item carries with it, so that its identity
// survives renames, moves and restarts: a room folder its room id, a folder
// its folder id, a file its document id. Each id is kept in an extended
// attribute named "user." followed by the stream name, as UTF-8 text with no
// framing; an empty or missing attribute means no id. A symbolic link is
// never followed: it carries no id of its own, and its target's stays put.
namespace StreamName {
inline const QString RoomId = QStringLiteral("com.veltrane.corvane.RoomId");
inline const QString FolderId = QStringLiteral("com.veltrane.corvane.FolderId");
inline const QString DocumentId = QStringLiteral("com.veltrane.corvane.DocumentId");
// On a downloaded file: the document and revision whose bytes it landed with,
// named on it before it took its place (File::landingMark). A run that ends
// before it records the landing leaves the next one this to know which
// revision the file was, and so an edit made since from a conflict.
inline const QString LandedRevision = QStringLiteral("com.veltrane.corvane.LandedRevision");
// On an account's root folder: "<user id>@<API host>" of the user it is synced for.
inline const QString Owner = QStringLiteral("com.veltrane.corvane.Owner");
} // namespace StreamName

// The id, up to its first NUL byte; empty when the item or the id is missing
// or cannot be read.
QString readAlternateStream(const QString &path, const QString &streamName);
// The same of the file an open descriptor names.
QString readAlternateStream(int descriptor, const QString &streamName);
// False when the item does not exist or the id cannot be written. The
// item's modification time does not change.
bool writeAlternateStream(const QString &path, const QString &streamName, const QString &value);
// The same on the file an open descriptor names, wherever it was moved
// since it was opened.
bool writeAlternateStream(int descriptor, const QString &streamName, const QString &value);
// The same on a folder itself, a link to it followed: the mark of an
// account's root, which may be a link to the folder the user chose. Empty,
// or false, when path leads to no folder.
QString readFolderStream(const QString &folder, const QString &streamName);
bool writeFolderStream(const QString &folder, const QString &streamName, const QString &value);
// True when an id was there and is gone.
bool removeAlternateStream(const QString &path, const QString &streamName);

// Where to say, once per run, that a file system keeps no ids.
void setAlternateStreamLogger(Logger *logger);
