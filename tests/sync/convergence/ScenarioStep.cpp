/*
 * Turns a scenario step into the text a scenario prints and into the bytes a write or an append
 * puts on disk. Three helpers in the anonymous namespace give names to kinds, faults and moments.
 * describe joins those names with the step's side, paths, size, seed and moment into one line.
 * content rebuilds the bytes from size and contentSeed alone, so a step replays the same bytes
 * each time it runs.
 */
#include "tests/sync/convergence/ScenarioStep.h"

#include <cstring>
#include <random>

namespace {
// Every case returns, so the "?" after the switch is reached only for a value outside StepKind's
// enumerators; a new kind needs its own case here or it prints as "?".
const char *kindName(StepKind kind)
{
    switch (kind) {
    case StepKind::Write:
        return "write";
    case StepKind::Append:
        return "append";
    case StepKind::Touch:
        return "touch";
    case StepKind::Mkdir:
        return "mkdir";
    case StepKind::Rename:
        return "rename";
    case StepKind::Move:
        return "move";
    case StepKind::Remove:
        return "remove";
    case StepKind::Copy:
        return "copy";
    case StepKind::CopyWithIds:
        return "copy-with-ids";
    case StepKind::SameSecondEdit:
        return "same-second edit";
    case StepKind::TimeKeptRewrite:
        return "rewrite, time kept";
    case StepKind::Swap:
        return "swap";
    case StepKind::Fault:
        return "fault";
    case StepKind::Stop:
        return "stop";
    case StepKind::Kill:
        return "kill";
    case StepKind::Sync:
        return "sync";
    }
    return "?";
}

const char *faultName(FaultKind fault)
{
    switch (fault) {
    case FaultKind::DownloadDropped:
        return "download dropped";
    case FaultKind::DownloadCut:
        return "download cut";
    case FaultKind::DownloadOverload:
        return "download 503";
    case FaultKind::UploadPolicyRefused:
        return "upload policy 500";
    case FaultKind::UploadCreatedThenDropped:
        return "upload created, answer dropped";
    case FaultKind::PartCut:
        return "upload part cut";
    case FaultKind::EventsFailed:
        return "events 500";
    case FaultKind::RoomListingDropped:
        return "room listing dropped";
    case FaultKind::FolderCreateFailed:
        return "folder create 503";
    }
    return "?";
}

// Returns the bracketed suffix that says when a step happens, or an empty string between syncs.
// momentSkip counts the moments let pass first, so it is shown one-based: a momentSkip of 2 prints
// " #3", meaning the third such moment.
std::string momentText(const ScenarioStep &step)
{
    // Indexed by int(diskCall), so this order must stay that of DiskCall: Stat, Rename,
    // MakeFolder, Trash.
    static const char *const Calls[] = {"stat", "rename", "mkdir", "trash"};
    const std::string nth = " #" + std::to_string(step.momentSkip + 1);
    switch (step.moment) {
    case Moment::BetweenSyncs:
        return std::string();
    case Moment::AfterServerStep:
        return " [after server step" + nth + "]";
    case Moment::AfterServerStepOn:
        return " [after server step on \"" + step.momentPath.toStdString() + "\"" + nth + "]";
    case Moment::WhileStopped:
        return " [while stopped]";
    case Moment::BeforeServerCopy:
        return " [before server copy" + nth + "]";
    case Moment::BeforeDiskCall:
        return std::string(" [before disk ") + Calls[int(step.diskCall)] + nth + "]";
    case Moment::AfterDiskStep:
        return std::string(" [after disk ") + Calls[int(step.diskCall)] + nth + "]";
    }
    return std::string();
}
} // namespace

// Each draw of a Mersenne Twister seeded with contentSeed fills eight bytes, copied in memory
// order. The tail comes from one more draw, lowest byte first. For size 11, one draw fills bytes 0
// to 7 and the low three bytes of a second draw fill bytes 8 to 10.
QByteArray ScenarioStep::content() const
{
    QByteArray bytes(size, Qt::Uninitialized);
    std::mt19937_64 bits(contentSeed);
    qint64 i = 0;
    for (; i + 8 <= size; i += 8) {
        const quint64 word = bits();
        memcpy(bytes.data() + i, &word, 8);
    }
    // This draw is taken even when size is a multiple of eight or zero; then none of its bytes are
    // used.
    const quint64 last = bits();
    for (int shift = 0; i < size; ++i, shift += 8)
        bytes[i] = char((last >> shift) & 0xff);
    return bytes;
}

// Syncs, faults, stops and kills carry no path, so they return early. Other steps print side,
// kind, quoted path, target if any, size and seed for writes and appends, the seed alone for
// same-size rewrites, then the moment suffix.
std::string ScenarioStep::describe() const
{
    if (kind == StepKind::Sync)
        return "sync";
    if (kind == StepKind::Fault)
        return std::string("fault: ") + faultName(fault) + " after " + std::to_string(faultSkip);
    if (kind == StepKind::Stop || kind == StepKind::Kill)
        return kindName(kind) + momentText(*this);
    std::string line = side == StepSide::Local ? "local " : "server ";
    line += kindName(kind);
    line += " \"" + path.toStdString() + "\"";
    if (!target.isEmpty())
        line += " -> \"" + target.toStdString() + "\"";
    if (kind == StepKind::Write || kind == StepKind::Append)
        line += " " + std::to_string(size) + " B #" + std::to_string(contentSeed);
    if (kind == StepKind::SameSecondEdit || kind == StepKind::TimeKeptRewrite)
        line += " #" + std::to_string(contentSeed);
    if (inodeToNextFile)
        line += " (its inode to the next new file)";
    return line + momentText(*this);
}
