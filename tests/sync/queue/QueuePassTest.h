#pragma once

#include "core/fs/AlternateStream.h"
#include "core/model/AccountContent.h"
#include "core/model/File.h"
#include "core/model/Folder.h"
#include "core/model/LocalFile.h"
#include "core/model/Room.h"
#include "tests/support/sync/SyncHarness.h"

#include <QDir>
#include <QFileInfo>

#include <string>

// Whole passes of the engine against the web-service double, one at a time.
class QueuePassTest : public SyncHarness
{
protected:
    void firstPass()
    {
        startEngine();
        tick();
    }

    // The next pass, with the local tree brought up to what is on disk.
    void nextPass()
    {
        adoptLocalTree();
        timers().syncIn.storeRelease(1);
        tick();
    }

    // A new engine on the same account, started on a local tree built from
    // the disk afresh, as after the program was stopped.
    void restartOnDisk()
    {
        restartEngine();
        startEngine();
        engine().localRoot() = LocalFile::create();
        engine().localRoot()->setName(engine().absoluteRootPath());
        adoptLocalTree();
    }

    // Stands in for the engine's rescan: items gone from disk leave the
    // local tree, items on disk that it lacks join it, and a new item whose
    // id attribute names a record that lost its own item takes that record
    // (a rename or a move); a room folder is linked to its known room.
    void adoptLocalTree()
    {
        const LocalFilePtr root = engine().localRoot();
        ASSERT_TRUE(root);
        dropVanished(root);
        adoptChildren(root, true);
    }

    // Requests that change the server's tree, by route; uploads count as
    // transfers, and the log the engine posts after errors changes no tree.
    std::map<std::string, int> serverChanges()
    {
        std::map<std::string, int> changes;
        for (const webservice::RecordedRequest &request : control().requests()) {
            const std::string &route = request.route;
            if (request.request.method != "GET" && route.find("sessions.") != 0 &&
                route.find("log") == std::string::npos && route.find("upload") == std::string::npos)
                ++changes[route];
        }
        return changes;
    }

    int transfers() const
    {
        int count = requestCount("document_revisions.download");
        for (const char *prefix : {"", "folder_"}) {
            for (const char *route :
                 {"uploads.new", "multipart_uploads.create", "multipart_uploads.part"})
                count += requestCount(std::string(prefix) + route);
        }
        return count;
    }

    QString errorTextFor(const QString &path)
    {
        return engine().errorTexts().value(engine().toNativePath(local().absolute(path)));
    }

private:
    static bool onDisk(const QString &path)
    {
        const QFileInfo info(path);
        return info.exists() || info.isSymLink();
    }

    void dropVanished(const LocalFilePtr &parent)
    {
        for (const LocalFilePtr &child : parent->children()) {
            if (!onDisk(child->fullPath()))
                parent->removeChild(child);
            else
                dropVanished(child);
        }
    }

    void adoptChildren(const LocalFilePtr &parent, bool roomLevel)
    {
        const QFileInfoList entries =
            QDir(parent->fullPath())
                .entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        for (const QFileInfo &entry : entries) {
            LocalFilePtr item = parent->findChild(entry.fileName());
            if (!item || item->name() != entry.fileName()) {
                item = LocalFile::create();
                item->setName(entry.fileName());
                parent->addChild(item);
                if (roomLevel)
                    linkRoom(item);
                else
                    linkById(item, entry.isDir());
            }
            item->refresh();
            if (entry.isDir())
                adoptChildren(item, false);
        }
    }

    void linkRoom(const LocalFilePtr &item)
    {
        if (const RoomPtr room = engine().rootContent().findRoomByName(item->name()))
            item->setRoom(room);
    }

    void linkById(const LocalFilePtr &item, bool folder)
    {
        AccountContent &known = engine().rootContent();
        const QString id = readAlternateStream(item->fullPath(), folder ? StreamName::FolderId
                                                                        : StreamName::DocumentId);
        if (id.isEmpty())
            return;
        if (folder) {
            if (const FolderPtr record = known.findFolder(id); record && !record->localFile())
                item->setFolder(record);
        } else if (const FilePtr record = known.findFile(id); record && !record->localFile()) {
            item->setFile(record);
        }
    }
};
