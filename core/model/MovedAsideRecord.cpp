/*
 * Keeps the items moved aside under temporary names as an indented JSON array, in a file next to
 * the content file. write replaces that file through FileReplacement with mode 0600, or deletes it
 * when the list is empty. read and parse load it back and drop every entry that fails the shape
 * check. Aside names are a fixed dot prefix plus an attempt number, so that check recognises them
 * by prefix alone.
 */
#include "core/model/MovedAsideRecord.h"

#include "core/base/VPath.h"
#include "core/fs/FileReplacement.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {

const QString AsidePrefix = QStringLiteral(".corvane-swap-");
const QString RecordSuffix = QStringLiteral(".aside");

const QString AsideKey = QStringLiteral("aside");
const QString OwnKey = QStringLiteral("own");
const QString TargetKey = QStringLiteral("target");
const QString FolderKey = QStringLiteral("folder");
const QString IdKey = QStringLiteral("id");
const QString ParentIdKey = QStringLiteral("parentId");
const QString ParentTypeKey = QStringLiteral("parentType");

// The item waits beside its own place, under a temporary name.
bool isWellFormed(const MovedAsideEntry &entry)
{
    // An entry is kept only when its paths pass isBelowRoot (target may be empty), the aside name
    // has the temporary prefix, aside and own share a folder, and the id is set; e.g. aside
    // "a/.corvane-swap-3" with own "a/x" passes, with own "b/x" fails.
    return VPath::isBelowRoot(entry.aside) && VPath::isBelowRoot(entry.own) &&
           (entry.target.isEmpty() || VPath::isBelowRoot(entry.target)) &&
           MovedAsideRecord::isAsideName(VPath::fileName(entry.aside)) &&
           VPath::dirName(entry.aside) == VPath::dirName(entry.own) && !entry.id.isEmpty();
}

QJsonObject toJson(const MovedAsideEntry &entry)
{
    return {{AsideKey, entry.aside},          {OwnKey, entry.own}, {TargetKey, entry.target},
            {FolderKey, entry.folder},        {IdKey, entry.id},   {ParentIdKey, entry.parentId},
            {ParentTypeKey, entry.parentType}};
}

MovedAsideEntry fromJson(const QJsonObject &object)
{
    MovedAsideEntry entry;
    entry.aside = object.value(AsideKey).toString();
    entry.own = object.value(OwnKey).toString();
    entry.target = object.value(TargetKey).toString();
    entry.folder = object.value(FolderKey).toBool();
    entry.id = object.value(IdKey).toString();
    entry.parentId = object.value(ParentIdKey).toString();
    entry.parentType = object.value(ParentTypeKey).toInt();
    return entry;
}

} // namespace

namespace MovedAsideRecord {

QString pathBeside(const QString &contentFile)
{
    // An empty content file path gives an empty record path, which write treats as success and
    // read as no entries.
    return contentFile.isEmpty() ? QString() : contentFile + RecordSuffix;
}

QString asideName(int attempt)
{
    return AsidePrefix + QString::number(attempt);
}

bool isAsideName(const QString &name)
{
    return name.startsWith(AsidePrefix);
}

QByteArray serialize(const QList<MovedAsideEntry> &entries)
{
    QJsonArray array;
    for (const MovedAsideEntry &entry : entries)
        array.append(toJson(entry));
    return QJsonDocument(array).toJson(QJsonDocument::Indented);
}

QList<MovedAsideEntry> parse(const QByteArray &bytes)
{
    QList<MovedAsideEntry> entries;
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    // Bytes that are not a JSON array give an empty array here, so a damaged record reads as no
    // entries.
    for (const QJsonValue &value : document.array()) {
        const MovedAsideEntry entry = fromJson(value.toObject());
        if (isWellFormed(entry))
            entries.append(entry);
    }
    return entries;
}

bool write(const QString &path, const QList<MovedAsideEntry> &entries)
{
    if (path.isEmpty())
        return true;
    // An empty list deletes the file; a file that is already absent counts as success.
    if (entries.isEmpty())
        return !QFile::exists(path) || QFile::remove(path);
    // Whole or not at all: a short record would lose the names it keeps.
    return FileReplacement::replace(path, serialize(entries), 0600);
}

QList<MovedAsideEntry> read(const QString &path)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    return parse(file.readAll());
}

} // namespace MovedAsideRecord
