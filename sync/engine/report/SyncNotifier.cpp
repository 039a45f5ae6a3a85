/*
 * Receives engine events and turns them into tray icons, progress and notification balloons. Rooms
 * touched by uploads and downloads, refresh flags and the first problem text are gathered across a
 * pass. PassFinished (endOfPass) turns them into balloons and resets them. Refresh state depends
 * on order: RoomsListed must come before NoRoomSynchronizing for a refresh to count as done.
 */
#include "sync/engine/report/SyncNotifier.h"

#include "core/base/VStatus.h"
#include "core/model/AccountContent.h"
#include "core/settings/VAccountPath.h"
#include "sync/engine/ISyncApplication.h"
#include "sync/engine/ISyncTray.h"
#include "sync/engine/IUserHandler.h"

#include <QDir>

namespace {
const QString UploadsForwardedText = QStringLiteral("Your new files are now uploaded on %1.");
const QString ForwardingText = QStringLiteral("Uploading to your channels");
const QString UploadsStartText = QStringLiteral("New files are being uploaded from your Corvane.");
const QString FileQuotaText = QStringLiteral(
    "You've reached the max number of files for your current Corvane plan. To get more files, "
    "please upgrade or invite friends!");
const QString DownloadedText =
    QStringLiteral("Refresh has been completed. New files from %1 are now in your Corvane!");
const QString NothingNewText =
    QStringLiteral("Refresh has been completed. There were no new files to download.");
const QString UploadQuotaText = QStringLiteral(
    "You have reached 80% of your monthly upload quota on Evernote. Corvane won't upload any new "
    "files to Evernote until the beginning of the next cycle.");
const QString MoreProblemsText = QStringLiteral("%1 (and %2 more)");

// Anything that is not a base-10 integer, such as "" or "12a", becomes 0.
qint64 decimal(const QString &text)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    return ok ? value : 0;
}

// Keeps first-seen order, so the balloon lists rooms in the order they were first touched.
void appendOnce(QStringList &list, const QString &name)
{
    if (!list.contains(name, Qt::CaseSensitive))
        list.append(name);
}
} // namespace

// root_ stays empty without an application, handler or account path. roomFolderOf then works on
// the whole path.
SyncNotifier::SyncNotifier(ISyncApplication *application)
    : application_(application)
{
    IUserHandler *handler = application_ ? application_->userHandler() : nullptr;
    VAccountPath *account = handler ? handler->accountPath() : nullptr;
    if (account)
        root_ = QDir::fromNativeSeparators(account->rootPath());
}

void SyncNotifier::announceQuota(const AccountContent &rooms, bool withLimit)
{
    notify(SyncEventCode::Quota, QString::number(rooms.quotaTransferred()),
           QString::number(rooms.quotaAllowed()));
    // FileQuotaReached is sent after Quota, because quota() clears the flag. For example, 100
    // transferred of 100 allowed sends both, while an allowance of 0 never reports the limit.
    if (withLimit && rooms.quotaAllowed() > 0 && rooms.quotaTransferred() >= rooms.quotaAllowed())
        notify(SyncEventCode::FileQuotaReached);
}

void SyncNotifier::noteServerStatus(const VStatus &status)
{
    // Failures other than network or certificate errors leave the reachability state as it is.
    if (status.isOk())
        notify(SyncEventCode::ServiceReached);
    else if (status.code() == VStatus::NetworkError || status.code() == VStatus::CertificateError)
        notify(SyncEventCode::ServiceUnreachable);
}

QString SyncNotifier::roomFolderOf(const QString &path) const
{
    QString rest = QDir::fromNativeSeparators(path);
    // This is a plain string-prefix test. With root "/home/u/Sync", the path
    // "/home/u/Sync/Photos/a.jpg" becomes "Photos/a.jpg", and the first segment "Photos" is
    // returned.
    if (!root_.isEmpty() && !rest.isEmpty() && rest.startsWith(root_, Qt::CaseSensitive))
        rest = rest.mid(root_.size() + 1);
    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    return slash < 0 ? rest : rest.left(slash);
}

void SyncNotifier::notify(const SyncEvent &event)
{
    // While quitting, or with no application, events are dropped entirely, including their state
    // changes.
    if (!application_ || application_->isQuitting())
        return;
    const QString room = roomFolderOf(event.path);
    ISyncTray *tray = application_->tray();
    using namespace SyncEventCode;
    switch (event.code) {
    case QueueStarted:
        queueRunning_ = true;
        break;
    case PassFinished:
        endOfPass();
        break;
    case RoomsListedUserRefresh:
    case RoomsListed:
        userRefresh_ = event.code == RoomsListedUserRefresh;
        roomsListed_ = true;
        break;
    case NoRoomSynchronizing:
        // NoRoomSynchronizing marks a refresh done only after rooms were listed, and it uses up
        // that listing.
        if (roomsListed_) {
            roomsListed_ = false;
            refreshDone_ = true;
        }
        break;
    case UploadsForwarding:
        if (tray)
            tray->setUploadingIcon();
        application_->setProgressKind(ISyncApplication::ForwardingUploads);
        if (tray)
            tray->setProgressMessageTr(ForwardingText);
        break;
    case UploadsForwarded:
        // The rooms gathered by uploadRule are joined with ", " into the balloon and then
        // forgotten.
        application_->displayNotificationTr(UploadsForwardedText,
                                            uploadRooms_.join(QStringLiteral(", ")));
        uploadRooms_.clear();
        showNormal();
        break;
    case ConflictCopy:
    case ErrorText:
        noteProblem(event);
        break;
    case UploadStarted:
        if (tray)
            tray->setUploadingIcon();
        break;
    case DownloadStarted:
        if (tray)
            tray->setDownloadingIcon();
        break;
    case ServerFileCreated:
    case ServerFileChanged:
        uploadRule(event, room);
        break;
    case LocalFileCreated:
    case LocalFileChanged:
        downloadRule(event, room);
        break;
    case DownloadProgress:
        progress(event, ISyncApplication::Downloading);
        break;
    case UploadProgress:
        progress(event, ISyncApplication::Uploading);
        break;
    case Quota:
        quota(event);
        break;
    case FileQuotaReached:
        fileQuotaReached_ = true;
        break;
    case UploadQuotaReached:
        if (!uploadQuotaWarned_) {
            uploadQuotaWarned_ = true;
            application_->displayNotificationTr(UploadQuotaText);
        }
        break;
    case ServiceUnreachable:
        serviceReachable(false);
        break;
    case ServiceReached:
        serviceReachable(true);
        break;
    default:
        break;
    }
}

// Only a change reaches the tray: the server is asked several times a pass.
void SyncNotifier::serviceReachable(bool reachable)
{
    if (serviceUnreachable_ == !reachable)
        return;
    serviceUnreachable_ = !reachable;
    if (ISyncTray *tray = application_->tray())
        tray->setServiceReachable(reachable);
}

void SyncNotifier::uploadRule(const SyncEvent &event, const QString &room)
{
    // Events with a detail carry the other path of a rename, move or copy, and are not counted as
    // new content.
    if (!event.detail.isEmpty())
        return;
    if (ISyncTray *tray = application_->tray())
        tray->setUploadingIcon();
    // Only the first such event between two PassFinished events shows the start balloon.
    if (!uploadsAnnounced_)
        application_->displayNotificationTr(UploadsStartText);
    uploadsAnnounced_ = true;
    appendOnce(uploadRooms_, room);
}

void SyncNotifier::downloadRule(const SyncEvent &event, const QString &room)
{
    if (!event.detail.isEmpty())
        return;
    if (ISyncTray *tray = application_->tray())
        tray->setDownloadingIcon();
    appendOnce(downloadRooms_, room);
    downloadedSomething_ = true;
}

void SyncNotifier::progress(const SyncEvent &event, int kind)
{
    application_->setProgress(decimal(event.path), decimal(event.detail), kind);
}

void SyncNotifier::quota(const SyncEvent &event)
{
    // A new Quota event clears the reached flag. A later FileQuotaReached event sets it again.
    fileQuotaReached_ = false;
    if (ISyncTray *tray = application_->tray())
        tray->setQuotaInfo(decimal(event.path), decimal(event.detail));
}

void SyncNotifier::noteProblem(const SyncEvent &event)
{
    // Only the first problem's text is kept, with %1 filled from the event path. For example,
    // "Name already used: %1" at "/x/a" becomes "Name already used: /x/a".
    if (problemCount_++ == 0)
        firstProblem_ = event.detail.contains(QStringLiteral("%1")) ? event.detail.arg(event.path)
                                                                    : event.detail;
}

void SyncNotifier::showNormal()
{
    application_->setProgressKind(ISyncApplication::Idle);
    if (ISyncTray *tray = application_->tray()) {
        tray->setNormalIcon();
        tray->hideProgressMessage();
    }
}

void SyncNotifier::endOfPass()
{
    // Downloads seen after rooms were listed but before NoRoomSynchronizing are carried into the
    // next pass. Their balloon is held back until the refresh ends.
    const bool keep = downloadedSomething_ && roomsListed_ && !refreshDone_;
    passBalloon(keep);
    problemBalloon();
    // Uploads announced this pass leave the uploading icon in place instead of returning to
    // normal.
    if (uploadsAnnounced_) {
        if (ISyncTray *tray = application_->tray())
            tray->setUploadingIcon();
    } else {
        showNormal();
    }
    refreshDone_ = false;
    uploadsAnnounced_ = false;
    queueRunning_ = false;
    if (!keep) {
        downloadedSomething_ = false;
        downloadRooms_.clear();
    }
}

void SyncNotifier::passBalloon(bool keep)
{
    // At most one balloon is shown. The quota text at the end of a refresh comes first, then
    // downloaded rooms, then "nothing new", which appears only for a user-requested refresh.
    if (refreshDone_ && fileQuotaReached_)
        application_->displayNotificationTr(FileQuotaText);
    else if (downloadedSomething_ && !keep)
        application_->displayNotificationTr(DownloadedText,
                                            downloadRooms_.join(QStringLiteral(", ")));
    else if (refreshDone_ && !downloadedSomething_ && userRefresh_)
        application_->displayNotificationTr(NothingNewText);
}

// A pass that made conflict copies or met errors says so in one more
// balloon, so that it never ends on a success balloon alone.
void SyncNotifier::problemBalloon()
{
    if (problemCount_ == 0)
        return;
    // With three problems the balloon reads "first text (and 2 more)".
    if (problemCount_ == 1)
        application_->displayNotificationTr(QStringLiteral("%1"), firstProblem_);
    else
        application_->displayNotificationTr(
            QStringLiteral("%1"),
            MoreProblemsText.arg(firstProblem_, QString::number(problemCount_ - 1)));
    firstProblem_.clear();
    problemCount_ = 0;
}
