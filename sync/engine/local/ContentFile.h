#pragma once

#include "core/model/FileDatabase.h"

#include <QElapsedTimer>
#include <QString>

class AccountContent;
class Logger;

// The account's content file, which holds the known content between runs.
// After a new file the write may wait for the save interval: such a file is
// on disk and on the server with the same bytes, and the next start adopts
// it without a transfer.
class ContentFile
{
public:
    ContentFile(Logger *logger, AccountContent &known, int saveIntervalMs)
        : database_(logger)
        , known_(known)
        , saveIntervalMs_(saveIntervalMs)
    {}

    void setPath(const QString &path) { database_.setPath(path); }
    // Adds the file's rooms to the known content (emptied by the caller).
    bool read() { return database_.readAccount(known_); }
    bool exists() const { return database_.exists(); }
    void save();
    void saveAfterNewFile();
    // Writes the file when a deferred write is pending.
    void flush();
    void setSaveInterval(int milliseconds) { saveIntervalMs_ = milliseconds; }
    bool savePending() const { return savePending_; }

private:
    void write();

    FileDatabase database_;
    AccountContent &known_;
    int saveIntervalMs_;
    QElapsedTimer lastSave_;
    bool savePending_ = false;
};
