#pragma once

#include "sync/engine/report/SyncEvent.h"

#include <QString>
#include <QStringList>

class AccountContent;
class ISyncApplication;
class VStatus;

// Turns the engine's events into tray icons, the progress record and
// balloons, through the application interface; never touches a widget.
// Every event but 28 comes from the engine thread.
class SyncNotifier
{
public:
    explicit SyncNotifier(ISyncApplication *application);

    void notify(const SyncEvent &event);
    void notify(int code, const QString &path = QString(), const QString &detail = QString())
    {
        notify(SyncEvent{code, path, detail});
    }
    // The quota of a rooms listing (event 33), and the file-quota event
    // when withLimit and the quota is used up.
    void announceQuota(const AccountContent &rooms, bool withLimit);
    // The outcome of a server call: a failure for a network reason (no
    // connection, a timeout, a failed certificate check) is event 36, a
    // success event 37; a refusal or any other answer tells nothing about
    // the way to the server.
    void noteServerStatus(const VStatus &status);

    const QString &root() const { return root_; }
    const QStringList &uploadRooms() const { return uploadRooms_; }
    const QStringList &downloadRooms() const { return downloadRooms_; }

private:
    // The room folder's name for a path under the root; a number unchanged.
    QString roomFolderOf(const QString &path) const;
    void uploadRule(const SyncEvent &event, const QString &room);
    void downloadRule(const SyncEvent &event, const QString &room);
    void endOfPass();
    void passBalloon(bool keep);
    void problemBalloon();
    void noteProblem(const SyncEvent &event);
    void progress(const SyncEvent &event, int kind);
    void quota(const SyncEvent &event);
    void showNormal();
    void serviceReachable(bool reachable);

    ISyncApplication *application_;
    bool userRefresh_ = false;
    bool roomsListed_ = false;
    bool refreshDone_ = false;
    bool queueRunning_ = false;
    bool uploadsAnnounced_ = false;
    bool downloadedSomething_ = false;
    bool fileQuotaReached_ = false;
    bool uploadQuotaWarned_ = false;
    bool serviceUnreachable_ = false;
    QStringList uploadRooms_;
    QStringList downloadRooms_;
    // Conflict copies and error texts of the running pass, the first one
    // filled in, for the one problem balloon at its end.
    QString firstProblem_;
    int problemCount_ = 0;
    QString root_;
};
