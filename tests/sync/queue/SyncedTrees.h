/*
 * Builds small accounts for the queue tests. Each room or document becomes two matching records,
 * one in the known content and one in the listed content, plus a real folder or file under the
 * local root. file() places a document in a room's three trees, so that room must be made first.
 * Afterwards the three sides agree, as a finished pass leaves them. The struct holds references to
 * both contents, so it must not outlive them.
 */
#pragma once

#include "core/fs/AlternateStream.h"
#include "core/model/AccountContent.h"
#include "core/model/File.h"
#include "core/model/Folder.h"
#include "core/model/LocalFile.h"
#include "core/model/Room.h"
#include "tests/support/TestFiles.h"

#include <QCryptographicHash>
#include <QDir>

// Small accounts for the build's tests: the known content, the listed
// content and a real folder tree, set up as a finished pass leaves them.
struct SyncedTrees
{
    struct Room
    {
        RoomPtr known;
        RoomPtr listed;
        LocalFilePtr local;
    };

    struct Document
    {
        FilePtr known;
        FilePtr listed;
        LocalFilePtr local;
    };

    static QByteArray sha1(const QByteArray &content)
    {
        // Returns the raw digest, not hex.
        return QCryptographicHash::hash(content, QCryptographicHash::Sha1);
    }

    // A record of a document as a listing gives it.
    static FilePtr document(const QString &documentId, qint64 revision, const QString &name,
                            const QByteArray &content)
    {
        const FilePtr file = File::create();
        file->setDocumentId(documentId);
        // The revision number is stored as the record's id.
        file->setId(revision);
        file->setFilename(name);
        file->setSize(content.size());
        file->setChecksum(sha1(content));
        return file;
    }

    // A file on disk and in the local tree, linked to nothing.
    static LocalFilePtr localFile(const LocalFilePtr &parent, const QString &name,
                                  const QByteArray &content)
    {
        // The path is the parent's fullPath() joined by a slash, so the parent's folder must
        // already exist on disk.
        writeFile(parent->fullPath() + QLatin1Char('/') + name, content);
        const LocalFilePtr item = LocalFile::create();
        item->setName(name);
        parent->addChild(item);
        return item;
    }

    static LocalFilePtr localFolder(const LocalFilePtr &parent, const QString &name)
    {
        QDir(parent->fullPath()).mkdir(name);
        const LocalFilePtr item = LocalFile::create();
        item->setName(name);
        parent->addChild(item);
        return item;
    }

    Room room(const QString &id, const QString &name) const
    {
        // Two separate Room objects, one per content, so a test can change one side without
        // touching the other. The disk folder takes the room's name.
        Room pair{::Room::create(), ::Room::create(), localFolder(root, name)};
        for (const RoomPtr &each : {pair.known, pair.listed}) {
            each->setId(id);
            each->setName(name);
        }
        known.addRoom(pair.known);
        listed.addRoom(pair.listed);
        // The disk folder is linked to the known room.
        pair.local->setRoom(pair.known);
        return pair;
    }

    Document file(const Room &room, const QString &documentId, const QString &name,
                  const QByteArray &content) const
    {
        Document pair{document(documentId, 1, name, content),
                      document(documentId, 1, name, content), localFile(room.local, name, content)};
        room.known->rootFolder()->addFile(pair.known);
        room.listed->rootFolder()->addFile(pair.listed);
        pair.local->setFile(pair.known);
        // The known record's date copies the disk file's modification time.
        pair.known->setDate(pair.local->lastModifiedUtc());
        // The document id also goes into the file's alternate stream on disk.
        writeAlternateStream(pair.local->fullPath(), StreamName::DocumentId, documentId);
        return pair;
    }

    AccountContent &known;
    AccountContent &listed;
    LocalFilePtr root;
};
