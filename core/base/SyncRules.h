#pragma once

#include <QByteArrayView>
#include <QRegularExpression>
#include <QString>

// The name patterns that decide what synchronisation leaves alone or treats
// as its own making.
namespace SyncRules {
// A conflict copy, or a path inside one: "name.conflict N[.ext]".
const QRegularExpression &conflictCopyPattern();
// A name holding a character that no channel accepts.
const QRegularExpression &invalidNamePattern();
// Paths never synced: dot components, __MACOSX trees, names ending in Thumbs.db.
const QRegularExpression &ignoredPathPattern();
// A download's staging file beside its target, ".NAME.corvane-ID.part", or
// a new folder's staging folder of the same form: the sync's own making,
// never a user's item.
const QRegularExpression &stagingFilePattern();
// The staging name of that form for an item named targetName, with token
// as its ID.
QString stagingName(const QString &targetName, quint64 token);
// Whether a file name, as the file system gives it (bytes, not decoded), is
// that of a staging file: the same rule as stagingFilePattern() for one name,
// without a regular expression, as the monitor asks it of every event.
bool isStagingFileName(QByteArrayView name);
} // namespace SyncRules
