#pragma once

#include <QString>

// The numbers of the events the engine and its queue report to the notifier.
namespace SyncEventCode {
enum : int
{
    QueueStarted = 0,
    PassFinished = 1,
    RoomsListedUserRefresh = 2,
    RoomsListed = 3,
    NoRoomSynchronizing = 4,
    UploadsForwarding = 5,
    UploadsForwarded = 6,
    TokenCheckFailed = 7,
    TokenCheckPassed = 8,
    ConflictCopy = 9,
    UploadStarted = 10,
    DownloadStarted = 11,
    ServerFileCreated = 12,
    ServerFileDeleted = 13,
    ServerFileChanged = 14,
    ServerFolderCreated = 15,
    ServerFolderMoved = 16,
    ServerFolderDeleted = 17,
    LocalFileCreated = 18,
    LocalFileDeleted = 19,
    LocalFileChanged = 20,
    LocalFolderCreated = 21,
    LocalFolderMoved = 22,
    LocalFolderDeleted = 23,
    LocalRoomCreated = 24,
    LocalRoomRenamed = 25,
    LocalRoomDeleted = 26,
    LocalChangeTaken = 28,
    ErrorText = 30,
    DownloadProgress = 31,
    UploadProgress = 32,
    Quota = 33,
    FileQuotaReached = 34,
    UploadQuotaReached = 35,
    ServiceUnreachable = 36,
    ServiceReached = 37,
};
} // namespace SyncEventCode

// One event: path is a native path under the account root (a decimal number
// for progress and quota); detail the other path of a rename, move or copy,
// the second number, or the text of events 9 and 30.
struct SyncEvent
{
    int code = 0;
    QString path;
    QString detail;
};
