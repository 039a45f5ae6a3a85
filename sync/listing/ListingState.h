#pragma once

#include <QString>

// Where the listing of one room stopped: the room, its revision when the
// listing started, the folder ("0" for the root folder) and the page.
class ListingState
{
public:
    // Arms the skip flags from the recorded point; true when folders are to
    // be skipped up to the recorded one.
    bool startResume();
    // False (nothing changed) for another room while resuming.
    bool enterRoom(const QString &id);
    // False (the folder is to be skipped) for another folder while resuming;
    // entering the recorded folder keeps its page.
    bool enterFolder(const QString &key);

    const QString &roomId() const { return roomId_; }
    qint64 revision() const { return revision_; }
    void setRevision(qint64 revision) { revision_ = revision; }
    bool resumingFolder() const { return resumingFolder_; }
    const QString &folderKey() const { return folderKey_; }
    int page() const { return page_; }
    void setPage(int page) { page_ = page; }

private:
    QString roomId_;
    qint64 revision_ = 0;
    bool resumingRoom_ = false;
    QString folderKey_;
    bool resumingFolder_ = false;
    int page_ = 1;
};
