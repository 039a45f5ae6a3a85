// The notifier's events as the application and the tray receive them.
#include "sync/engine/report/SyncNotifier.h"
#include "core/base/VPath.h"
#include "core/base/VStatus.h"
#include "core/settings/VAccountPath.h"
#include "tests/support/sync/RecordingSyncApplication.h"

#include <gtest/gtest.h>

namespace {

using namespace SyncEventCode;

// Account root: it builds the account below and prefixes every event path, and the first folder
// under it names the room, so Root + "/Photos/2012/a.jpg" counts toward room Photos in the first
// row's balloon.
const QString Root = QStringLiteral("/home/ada/Corvane");

class SyncNotifierTest : public ::testing::Test
{
protected:
    // Only the recordings are cleared and the notifier is kept, so pending rooms carry from one
    // call to the next; the returned list holds just what this batch of events caused.
    QStringList run(const QList<SyncEvent> &events)
    {
        application.clear();
        for (const SyncEvent &event : events)
            notifier.notify(event);
        return application.calls();
    }

    // Members are built in declaration order, so the path object exists before the account, the
    // account before the application that points to it, and the application before the notifier
    // that reports to it.
    VPath paths;
    // The notifier reads its root through the application from this account, as the root test
    // checks against Root.
    VAccountPath account{&paths, nullptr, Root, 7, QString()};
    RecordingSyncApplication application{&account};
    SyncNotifier notifier{&application};
};

// One table case: a label printed on failure, the events fed in order, and the full list of calls
// expected, compared as a whole so order and count both matter.
struct Row
{
    const char *name;
    QList<SyncEvent> events;
    QStringList calls;
};

TEST_F(SyncNotifierTest, EventsReachTheApplicationAndTrayWithTheirTexts)
{
    // Expected lists are complete: three downloads give three downloading-icon calls, then
    // PassFinished gives the balloon before the progress reset, normal icon and hidden message; in
    // the conflict row three problems give the first text plus "(and 2 more)", and the second
    // PassFinished gives no problem balloon, so the count is cleared once shown.
    const QList<Row> rows = {
        {"downloads into two rooms end with the refresh balloon",
         {{LocalFileCreated, Root + "/Photos/2012/a.jpg", {}},
          {LocalFileChanged, Root + "/Photos/b.jpg", {}},
          {LocalFileCreated, Root + "/Notes/c.txt", {}},
          {PassFinished, {}, {}}},
         {"tray setDownloadingIcon", "tray setDownloadingIcon", "tray setDownloadingIcon",
          "balloon Refresh has been completed. New files from Photos, Notes are now in your "
          "Corvane!",
          "progress kind 0", "tray setNormalIcon", "tray hideProgressMessage"}},
        {"a rename carries its other path and changes nothing",
         {{LocalFileChanged, Root + "/Photos/a.jpg", Root + "/Photos/b.jpg"},
          {ServerFileChanged, Root + "/Photos/a.jpg", Root + "/Photos/b.jpg"},
          {PassFinished, {}, {}}},
         {"progress kind 0", "tray setNormalIcon", "tray hideProgressMessage"}},
        {"uploads announce once and keep the uploading icon",
         {{UploadStarted, Root + "/Notes/a.txt", {}},
          {ServerFileCreated, Root + "/Notes/a.txt", {}},
          {ServerFileChanged, Root + "/Notes/b.txt", {}},
          {PassFinished, {}, {}}},
         {"tray setUploadingIcon", "tray setUploadingIcon",
          "balloon New files are being uploaded from your Corvane.", "tray setUploadingIcon",
          "tray setUploadingIcon"}},
        {"a user's refresh with nothing new",
         {{RoomsListedUserRefresh, {}, {}}, {NoRoomSynchronizing, {}, {}}, {PassFinished, {}, {}}},
         {"balloon Refresh has been completed. There were no new files to download.",
          "progress kind 0", "tray setNormalIcon", "tray hideProgressMessage"}},
        {"the daily rooms listing with nothing new shows no balloon",
         {{RoomsListed, {}, {}}, {NoRoomSynchronizing, {}, {}}, {PassFinished, {}, {}}},
         {"progress kind 0", "tray setNormalIcon", "tray hideProgressMessage"}},
        {"quota and the file limit after a refresh",
         {{Quota, "10", "10"},
          {FileQuotaReached, {}, {}},
          {RoomsListed, {}, {}},
          {NoRoomSynchronizing, {}, {}},
          {PassFinished, {}, {}}},
         {"tray setQuotaInfo 10 10",
          "balloon You've reached the max number of files for your current Corvane plan. To get "
          "more files, please upgrade or invite friends!",
          "progress kind 0", "tray setNormalIcon", "tray hideProgressMessage"}},
        {"progress with numbers and with text",
         {{DownloadProgress, "5", "10"}, {UploadProgress, "x", "20"}},
         {"progress 5/10 kind 1", "progress 0/20 kind 2"}},
        {"the upload quota warning shows once",
         {{UploadQuotaReached, {}, {}}, {UploadQuotaReached, {}, {}}},
         {"balloon You have reached 80% of your monthly upload quota on Evernote. Corvane won't "
          "upload any new files to Evernote until the beginning of the next cycle."}},
        {"conflicts and errors get one more balloon with the first text and the count",
         {{LocalFileCreated, Root + "/Photos/a.jpg", {}},
          {ConflictCopy, Root + "/Photos/b.jpg", "The file has been renamed by another user (%1)"},
          {ErrorText, Root + "/Photos/c.jpg", "Invalid name: %1"},
          {ErrorText, Root + "/Photos/d.jpg", "Invalid name: %1"},
          {PassFinished, {}, {}},
          {PassFinished, {}, {}}},
         {"tray setDownloadingIcon",
          "balloon Refresh has been completed. New files from Photos are now in your Corvane!",
          "balloon The file has been renamed by another user (" + Root +
              "/Photos/b.jpg) (and 2 more)",
          "progress kind 0", "tray setNormalIcon", "tray hideProgressMessage", "progress kind 0",
          "tray setNormalIcon", "tray hideProgressMessage"}},
        {"names holding placeholders stay as they are in the problem balloon",
         {{ErrorText, Root + "/Photos/50%2off %1.jpg", "Invalid name: %1"},
          {ErrorText, Root + "/Photos/d.jpg", "Invalid name: %1"},
          {PassFinished, {}, {}},
          {ConflictCopy, Root + "/Photos/50%2off %1.jpg", "Conflict with file %1"},
          {PassFinished, {}, {}}},
         {"balloon Invalid name: " + Root + "/Photos/50%2off %1.jpg (and 1 more)",
          "progress kind 0", "tray setNormalIcon", "tray hideProgressMessage",
          "balloon Conflict with file " + Root + "/Photos/50%2off %1.jpg", "progress kind 0",
          "tray setNormalIcon", "tray hideProgressMessage"}},
        {"the tray hears of the way to the server only when it changes",
         {{ServiceReached, {}, {}},
          {ServiceUnreachable, {}, {}},
          {ServiceUnreachable, {}, {}},
          {ServiceReached, {}, {}},
          {ServiceReached, {}, {}}},
         {"tray setServiceReachable false", "tray setServiceReachable true"}},
    };
    for (const Row &row : rows) {
        // A fresh notifier per row keeps once-only state, such as the upload quota warning or the
        // last reachability, from leaking into later rows.
        SyncNotifier fresh(&application);
        // The shared application is cleared rather than rebuilt, so the fixture's account stays in
        // place.
        application.clear();
        for (const SyncEvent &event : row.events)
            fresh.notify(event);
        EXPECT_EQ(application.calls(), row.calls) << row.name;
    }
}

TEST_F(SyncNotifierTest, DownloadsDuringAnUnconfirmedRefreshWaitForTheConfirmingPass)
{
    // RoomsListed alone leaves the refresh unconfirmed, so the pass ends with no balloon and
    // Photos stays pending.
    run({{RoomsListed, {}, {}},
         {LocalFileCreated, Root + "/Photos/a.jpg", {}},
         {PassFinished, {}, {}}});
    EXPECT_TRUE(application.balloons().isEmpty());
    EXPECT_EQ(notifier.downloadRooms(), QStringList{"Photos"});
    // NoRoomSynchronizing confirms the refresh, so this pass's balloon names both rooms in arrival
    // order, Photos then Notes, and the pending list then empties.
    run({{LocalFileCreated, Root + "/Notes/b.txt", {}},
         {NoRoomSynchronizing, {}, {}},
         {PassFinished, {}, {}}});
    EXPECT_EQ(application.balloons(),
              QStringList{"Refresh has been completed. New files from Photos, Notes are now in "
                          "your Corvane!"});
    EXPECT_TRUE(notifier.downloadRooms().isEmpty());
}

TEST_F(SyncNotifierTest, NothingHappensWhileQuitting)
{
    // With the application quitting, every event kind fed below, including quota and the upload
    // warning, must leave no recorded call.
    application.quitting = true;
    EXPECT_TRUE(run({{LocalFileCreated, Root + "/Photos/a.jpg", {}},
                     {PassFinished, {}, {}},
                     {UploadQuotaReached, {}, {}},
                     {Quota, "1", "2"}})
                    .isEmpty());
}

TEST_F(SyncNotifierTest, TheRootComesFromTheUserHandlersAccount)
{
    EXPECT_EQ(notifier.root(), Root);
    // An application built without an account gives the notifier an empty root rather than Root.
    RecordingSyncApplication without;
    EXPECT_EQ(SyncNotifier(&without).root(), QString());
}

TEST_F(SyncNotifierTest, ForwardingEndsWithTheRoomsOfTheUploads)
{
    // Server-side creations in two rooms leave Notes and Work pending as upload rooms after the
    // pass.
    run({{ServerFileCreated, Root + "/Notes/a.txt", {}},
         {ServerFileCreated, Root + "/Work/b.txt", {}},
         {PassFinished, {}, {}}});
    // Forwarding sets the uploading icon and kind 3 progress with its message; Forwarded names the
    // pending rooms in the balloon, then resets progress, icon and message.
    EXPECT_EQ(run({{UploadsForwarding, {}, {}}, {UploadsForwarded, {}, {}}}),
              (QStringList{"tray setUploadingIcon", "progress kind 3",
                           "tray setProgressMessageTr Uploading to your channels",
                           "balloon Your new files are now uploaded on Notes, Work.",
                           "progress kind 0", "tray setNormalIcon", "tray hideProgressMessage"}));
    EXPECT_TRUE(notifier.uploadRooms().isEmpty());
}

} // namespace

// Only a failure on the way to the server makes it unreachable; an answer
// of any kind, even a refusal, says nothing either way, and a success says
// the server is back.
TEST_F(SyncNotifierTest, ServerStatusesMapToReachability)
{
    // A null call means the status must reach the tray not at all, neither now nor when success
    // follows.
    struct StatusRow
    {
        int code;
        const char *call;
    };
    const std::vector<StatusRow> rows = {
        {VStatus::NetworkError, "tray setServiceReachable false"},
        {VStatus::CertificateError, "tray setServiceReachable false"},
        {VStatus::ServerError, nullptr},
        {VStatus::ServerOverload, nullptr},
        {VStatus::AuthLost, nullptr},
        {VStatus::NotFound, nullptr},
        {VStatus::Aborted, nullptr},
    };
    for (const StatusRow &row : rows) {
        // Each row starts from a fresh notifier, so the first status always counts as a change of
        // reachability.
        SyncNotifier fresh(&application);
        application.clear();
        fresh.noteServerStatus(VStatus(row.code, QString()));
        // A null call maps to an empty expected list, not a list holding one empty entry.
        const QStringList expected = row.call ? QStringList{row.call} : QStringList{};
        EXPECT_EQ(application.calls(), expected) << row.code;
        application.clear();
        // A default status is taken as success; the tray hears "true" only in rows that were made
        // unreachable, because it is told of a change and not of a repeat.
        fresh.noteServerStatus(VStatus());
        EXPECT_EQ(application.calls(),
                  row.call ? QStringList{"tray setServiceReachable true"} : QStringList{})
            << row.code;
    }
}
