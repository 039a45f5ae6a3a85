#pragma once

#include <QByteArray>
#include <QString>

#include <string>

// One step of a randomized sync scenario: a change made on one side, a fault
// armed on the double, a stop or a kill of the engine, or a sync that runs
// passes until nothing is left to do and then checks the invariants. A
// change is made at once, or in flight: at a moment of the next sync's run
// (after the double answered its n-th change request, or around the engine's
// n-th call of a kind to the file layer). A step names its content by size
// and seed, so a list of steps prints in a few lines and replays byte for
// byte.
enum class StepSide
{
    Local,
    Server
};

enum class StepKind
{
    Write,
    Append,
    Touch,
    Mkdir,
    Rename,
    Move,
    Remove,
    Copy,
    CopyWithIds,
    // New bytes of the same size, the modification time kept in its second.
    SameSecondEdit,
    // New bytes of the same size, the modification time then put back to
    // what it was to the nanosecond (as cp -p, rsync -t or touch -r do).
    TimeKeptRewrite,
    // Two siblings trade names.
    Swap,
    Fault,
    // An orderly stop of the engine at the step's moment, then a new engine.
    Stop,
    // SIGKILL of the engine, run in a child process, at the step's moment,
    // then a new engine.
    Kill,
    Sync
};

// When a change, stop or kill happens.
enum class Moment
{
    BetweenSyncs,
    // The double has made the change a request asked for and not yet
    // answered it.
    AfterServerStep,
    // The double has made the change of a request that created, changed or
    // took away the item at momentPath, and not yet answered it.
    AfterServerStepOn,
    // Just before the engine's call to the file layer.
    BeforeDiskCall,
    // The engine's call to the file layer has changed the disk and not yet
    // returned.
    AfterDiskStep,
    // After a stop or a kill of this sync, before the next engine starts.
    WhileStopped,
    // The double has taken a request to copy a document and not yet made
    // the copy.
    BeforeServerCopy
};

// The calls to the file layer a moment counts.
enum class DiskCall
{
    Stat,
    Rename,
    MakeFolder,
    Trash
};

enum class FaultKind
{
    DownloadDropped,
    DownloadCut,
    DownloadOverload,
    UploadPolicyRefused,
    UploadCreatedThenDropped,
    PartCut,
    EventsFailed,
    RoomListingDropped,
    FolderCreateFailed
};

struct ScenarioStep
{
    StepKind kind = StepKind::Sync;
    StepSide side = StepSide::Local;
    // The item, '/'-separated from its room's name.
    QString path;
    // A new name (Rename), a destination folder (Move) or a new path (Copy).
    QString target;
    qint64 size = 0;
    quint64 contentSeed = 0;
    FaultKind fault = FaultKind::DownloadDropped;
    // Matching requests let through before the fault applies.
    int faultSkip = 0;
    Moment moment = Moment::BetweenSyncs;
    DiskCall diskCall = DiskCall::Stat;
    // Moments of the kind let pass first, counted over the whole sync.
    int momentSkip = 0;
    // The item whose server steps AfterServerStepOn counts ("Room/dir/a").
    QString momentPath;
    // A local removal of a file whose inode the file system hands to the
    // next new file the user writes, as it does when no other file is made
    // in between.
    bool inodeToNextFile = false;

    bool inFlight() const { return moment != Moment::BetweenSyncs; }

    // The bytes a Write or Append puts: size bytes drawn from contentSeed.
    QByteArray content() const;
    std::string describe() const;
};
