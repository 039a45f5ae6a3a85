#pragma once

#include "tests/support/TestFiles.h"
#include "tests/support/sync/SyncHarness.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <map>
#include <optional>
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
        engine().rescanLocalTree();
        timers().syncIn.storeRelease(1);
        tick();
    }

    // A new engine on the same account: its start rebuilds the local tree
    // from the disk, as after the program was stopped.
    void restartOnDisk()
    {
        restartEngine();
        startEngine();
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

    // One more pass after everything settled: nothing left to send or fetch.
    void expectASecondPassChangesNothing()
    {
        clearRequests();
        nextPass();
        EXPECT_TRUE(serverChanges().empty());
        EXPECT_EQ(transfers(), 0);
        EXPECT_TRUE(localEqualsServer());
    }

    QString errorTextFor(const QString &path)
    {
        return engine().errorTexts().value(engine().toNativePath(local().absolute(path)));
    }

    // Whether a file below the synced root holds the bytes (a conflict copy,
    // which stays on this computer, included).
    bool onDisk(const QByteArray &bytes) const
    {
        QDirIterator it(rootPath(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            if (readFile(it.next()) == bytes)
                return true;
        }
        return false;
    }

    // The program's own files as they were at a kill.
    struct Saved
    {
        QString path;
        std::optional<QByteArray> bytes;
    };

    static Saved save(const QString &path)
    {
        return {path, QFileInfo::exists(path) ? std::optional(readFile(path)) : std::nullopt};
    }

    static void restore(const Saved &saved)
    {
        QFile::remove(saved.path);
        if (saved.bytes)
            writeFile(saved.path, *saved.bytes);
    }
};
