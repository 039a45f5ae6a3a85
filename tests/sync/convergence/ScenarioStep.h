#pragma once

#include <QByteArray>
#include <QString>

#include <string>

// One step of a randomized sync scenario: a change made on one side, a fault
// armed on the double, or a sync that runs passes until nothing is left to
// do and then checks the invariants. A step names its content by size and
// seed, so a list of steps prints in a few lines and replays byte for byte.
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
    Fault,
    Sync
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

    // The bytes a Write or Append puts: size bytes drawn from contentSeed.
    QByteArray content() const;
    std::string describe() const;
};
