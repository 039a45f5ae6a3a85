/*
 * Draws reproducible, seed-driven sync test scenarios: each call returns steps (writes, folders,
 * renames, moves, removes, copies, swaps, faults, stops and kills) for the local side or the
 * server, chosen against the current local and server Trees, whose keys are paths with a trailing
 * '/' for folders. startRound clears the per-round records and noteApplied fills them from each
 * applied step. takenByOtherSide reads those records so that, in rounds where sameItemBothSides_
 * is false, one side leaves alone what the other side changed. With Reach::InFlight, changes and
 * inFlight also build multi-step sequences tied to moments in a running sync. addAims draws from a
 * second generator through aimed, so its draws leave the main sequence as it was.
 */
#include "tests/sync/convergence/ScenarioGenerator.h"

#include "core/base/SyncRules.h"
#include "core/base/VPath.h"

#include <QSet>
#include <QStringList>

#include <algorithm>
#include <array>

namespace {
// Names in several scripts, none of them refused by the name rule or left
// out by the ignore rules.
const QStringList Words = {
    QStringLiteral("report"),   QStringLiteral("Notes"),    QStringLiteral("café crème"),
    QStringLiteral("naïve"),    QStringLiteral("Ünïcødé"),  QStringLiteral("Привет"),
    QStringLiteral("данные"),   QStringLiteral("Ελληνικά"), QStringLiteral("αρχείο"),
    QStringLiteral("日本語"),   QStringLiteral("文件"),     QStringLiteral("資料"),
    QStringLiteral("한국어"),   QStringLiteral("עברית"),    QStringLiteral("ملف"),
    QStringLiteral("हिंदी"),     QStringLiteral("ไทย"),      QStringLiteral("emoji 😀"),
    QStringLiteral("draft v2"), QStringLiteral("a"),        QStringLiteral("Straße"),
    QStringLiteral("Ωmega"),
};
// The empty QString gives a file name with no extension at all.
const QStringList Extensions = {
    QStringLiteral(".txt"),    QStringLiteral(".doc"), QStringLiteral(".jpg"),
    QStringLiteral(".tar.gz"), QStringLiteral(".pdf"), QString(),
};
// Top-level names: newName draws only from these when the folder is empty, so at most three
// distinct rooms can ever be named.
const QStringList RoomNames = {
    QStringLiteral("Photos"),
    QStringLiteral("Проекты"),
    QStringLiteral("共有"),
};
// newFolder makes a new room only while the server tree holds fewer top-level folders than this.
constexpr int MaxRooms = 3;
// Compared with server sums in addAims to put files into the list that the copy source is mostly
// drawn from.
const std::string EmptySha1 = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
constexpr qint64 KiB = 1024;
constexpr qint64 MiB = 1024 * KiB;

// Two names share a key when they differ only in case or in composed versus decomposed accents,
// e.g. "Notes" and "notes", so a key match counts as a clash.
QString nameKey(const QString &name)
{
    return name.normalized(QString::NormalizationForm_C).toCaseFolded();
}

// Tree keys for folders end in '/', file keys do not; an empty path counts as a file.
bool isFolderEntry(const std::string &path)
{
    return !path.empty() && path.back() == '/';
}

// Conflict copies are never chosen as the path or target of a generated step.
bool isConflictCopy(const QString &path)
{
    return SyncRules::conflictCopyPattern().match(path).hasMatch();
}

// The path itself counts as inside; the added slash keeps "Photos/ab" from counting as inside
// "Photos/a".
bool isInside(const QString &path, const QString &folder)
{
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

// The item's folder ("" for a room).
QString parentOf(const QString &path)
{
    // "Photos/x/a.txt" gives "Photos/x"; "Photos" has no slash and gives "".
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}

// Returns the names of an item's direct children, folders without their slash. Keys are ordered,
// so all keys under the prefix sit together from lower_bound on, and the loop stops at the first
// one outside. For folder "Photos", keys "Photos/", "Photos/a.txt", "Photos/b/" and
// "Photos/b/c.txt" give rests "", "a.txt", "b" and "b/c.txt": the empty rest (the folder's own
// entry) and the deeper one are dropped, leaving "a.txt" and "b". An empty folder means the top
// level.
QStringList children(const ScenarioGenerator::Tree &tree, const QString &folder)
{
    QStringList names;
    const std::string prefix = folder.isEmpty() ? std::string() : folder.toStdString() + "/";
    for (auto it = tree.lower_bound(prefix); it != tree.end(); ++it) {
        const std::string &path = it->first;
        if (path.compare(0, prefix.size(), prefix) != 0)
            break;
        std::string rest = path.substr(prefix.size());
        if (isFolderEntry(rest))
            rest.pop_back();
        if (!rest.empty() && rest.find('/') == std::string::npos)
            names << QString::fromStdString(rest);
    }
    return names;
}
} // namespace

// Both generators start from the seed, the second xored with a fixed constant so its stream
// differs from the first.
ScenarioGenerator::ScenarioGenerator(quint64 seed, Reach reach)
    : rng_(seed)
    , aimRng_(seed ^ 0x9e3779b97f4a7c15ULL)
    , reach_(reach)
{}

// Swapping makes every draw inside the callback use aimRng_; swapping back leaves rng_ in the
// state it had before, however many draws the callback made.
template <typename Draws> void ScenarioGenerator::aimed(Draws draws)
{
    std::swap(rng_, aimRng_);
    draws();
    std::swap(rng_, aimRng_);
}

// Only the local side can make a CopyWithIds step; change leaves it out of the server's weights.
bool ScenarioGenerator::isEnabled(StepSide side, StepKind kind)
{
    // The server keeps no id attributes to copy.
    return side == StepSide::Local || kind != StepKind::CopyWithIds;
}

// Checks only local touched_ paths, not removed_. With itselfCounts false, only items strictly
// inside item count, so a change to item alone does not.
bool ScenarioGenerator::changedLocallyBelow(const QString &item, bool itselfCounts) const
{
    for (const QString &changed : touched_[int(StepSide::Local)]) {
        if ((itselfCounts || changed != item) && isInside(changed, item))
            return true;
    }
    return false;
}

// Uniform over 0 to below - 1; callers pass a positive count, and each draw that indexes a list
// follows an isEmpty check.
int ScenarioGenerator::draw(int below)
{
    return int(std::uniform_int_distribution<int>(0, below - 1)(rng_));
}

// Real draw in [0, 1), so 0.0 is never true and 1.0 always is.
bool ScenarioGenerator::chance(double probability)
{
    return std::uniform_real_distribution<double>(0.0, 1.0)(rng_) < probability;
}

int ScenarioGenerator::initialItemCount()
{
    // Between 6 and 25 items.
    return 6 + draw(20);
}

int ScenarioGenerator::roundCount()
{
    // Between 3 and 5 rounds.
    return 3 + draw(3);
}

// Between 2 and 9 changes.
int ScenarioGenerator::changeCount()
{
    return 2 + draw(8);
}

bool ScenarioGenerator::wantsFault()
{
    return chance(0.35);
}

StepSide ScenarioGenerator::drawSide()
{
    return chance(0.5) ? StepSide::Local : StepSide::Server;
}

void ScenarioGenerator::startRound()
{
    // One draw per round decides whether takenByOtherSide lets both sides act on the same items
    // for the whole round.
    sameItemBothSides_ = chance(0.5);
    for (int side = 0; side < 2; ++side) {
        touched_[side].clear();
        removed_[side].clear();
    }
    enfolded_.clear();
    swapped_.clear();
    copied_.clear();
}

// Records where each applied step left things on its side. A rename or move drops the old path
// into removed_ and puts the new one into touched_: the target of a rename is a bare name in the
// same folder, the target of a move is the folder the item goes into, so "Photos/a.txt" moved to
// "共有/x" becomes "共有/x/a.txt".
void ScenarioGenerator::noteApplied(const ScenarioStep &step)
{
    const int side = int(step.side);
    switch (step.kind) {
    case StepKind::Rename:
        removed_[side].push_back(step.path);
        touched_[side].push_back(VPath::join(parentOf(step.path), step.target));
        break;
    case StepKind::Move:
        removed_[side].push_back(step.path);
        touched_[side].push_back(VPath::join(step.target, VPath::fileName(step.path)));
        // A local move whose first path segment changes ("Photos" to "共有" above) leaves another
        // room, and its source goes into copied_ with copy sources, only when step.inFlight() is
        // false.
        if (step.side == StepSide::Local && !step.inFlight() &&
            step.path.section(QLatin1Char('/'), 0, 0) !=
                step.target.section(QLatin1Char('/'), 0, 0))
            copied_.push_back(step.path);
        break;
    case StepKind::Remove:
        removed_[side].push_back(step.path);
        break;
    case StepKind::Copy:
    case StepKind::CopyWithIds:
        touched_[side].push_back(step.target);
        // A copy that carries the ids is made on the server under the
        // source's name only.
        if (step.kind == StepKind::CopyWithIds && step.side == StepSide::Local &&
            !step.inFlight() && VPath::fileName(step.target) == VPath::fileName(step.path))
            copied_.push_back(step.path);
        break;
    // Both traded names count as touched; only server swaps are kept for addAims.
    case StepKind::Swap:
        touched_[side].push_back(step.path);
        touched_[side].push_back(VPath::join(parentOf(step.path), step.target));
        if (step.side == StepSide::Server)
            swapped_.push_back(step.path);
        break;
    // These steps carry no path to record.
    case StepKind::Fault:
    case StepKind::Stop:
    case StepKind::Kill:
    case StepKind::Sync:
        break;
    // Write, Mkdir, Append, Touch and the other single-path kinds mark their path as touched.
    default:
        touched_[side].push_back(step.path);
        break;
    }
}

// True when path clashes with what the other side did this round. A touched path clashes when its
// full-path key matches; with destructive set, a touched path inside path also clashes, so a
// folder with changed content is not renamed, moved or removed. A removed path clashes in both
// directions: if the server removed "Photos/x", local "Photos/x/a.txt" and "Photos" are both
// taken.
bool ScenarioGenerator::takenByOtherSide(StepSide side, const QString &path, bool destructive) const
{
    const int other = side == StepSide::Local ? 1 : 0;
    if (sameItemBothSides_)
        return false;
    for (const QString &changed : touched_[other]) {
        if (nameKey(changed) == nameKey(path) || (destructive && isInside(changed, path)))
            return true;
    }
    for (const QString &gone : removed_[other]) {
        if (isInside(path, gone) || isInside(gone, path))
            return true;
    }
    return false;
}

// Buckets of draw(100): 0–11 give 0 bytes (12%), 12–69 give 1 to 4096 (58%), 70–89 give 4096 to
// 262143 (20%), 90–97 give 262144 to 2097151 (8%), 98–99 give 2097152 to 6291455 (2%). Every bound
// fits in int for draw.
qint64 ScenarioGenerator::drawSize(StepSide side, bool isEdit)
{
    const int bucket = draw(100);
    qint64 size = 0;
    if (bucket < 12)
        size = 0;
    else if (bucket < 70)
        size = 1 + draw(4 * KiB);
    else if (bucket < 90)
        size = 4 * KiB + draw(252 * KiB);
    else if (bucket < 98)
        size = 256 * KiB + draw(int(1792 * KiB));
    else
        size = 2 * MiB + draw(int(4 * MiB));
    // A local empty file is never uploaded: only a new one may be empty.
    if (size == 0 && side == StepSide::Local && isEdit)
        size = 1 + draw(64);
    return size;
}

// Gathers folders from the side's own tree, skipping conflict copies and folders the other side
// has taken. An empty result means either the top level (when allowTopLevel added it) or that no
// folder was free; newName then draws a room name for it.
QString ScenarioGenerator::pickFolder(StepSide side, const Tree &own, bool allowTopLevel)
{
    QStringList folders;
    for (const auto &[path, sum] : own) {
        if (!isFolderEntry(path))
            continue;
        const QString folder = QString::fromStdString(path.substr(0, path.size() - 1));
        if (!isConflictCopy(folder) && !takenByOtherSide(side, folder))
            folders << folder;
    }
    if (allowTopLevel)
        folders << QString();
    return folders.isEmpty() ? QString() : folders[draw(int(folders.size()))];
}

// Any file in the side's own tree, top level included, that is no conflict copy and not taken by
// the other side; empty when there is none.
QString ScenarioGenerator::pickFile(StepSide side, const Tree &own)
{
    QStringList files;
    for (const auto &[path, sum] : own) {
        const QString file = QString::fromStdString(path);
        if (!isFolderEntry(path) && !isConflictCopy(file) && !takenByOtherSide(side, file))
            files << file;
    }
    return files.isEmpty() ? QString() : files[draw(int(files.size()))];
}

// Names already under folder in either tree are collected by key first, so a name free on one side
// but used on the other is refused.
QString ScenarioGenerator::newName(const QString &folder, const Tree &local, const Tree &server,
                                   bool isFolder)
{
    QSet<QString> taken;
    for (const Tree *tree : {&local, &server}) {
        for (const QString &name : children(*tree, folder))
            taken.insert(nameKey(name));
    }
    // Each try draws a word, adds " N" (N from 0 to 999) half the time on the first try and always
    // after it, and an extension for files. A name passes when its key is unused and neither side
    // has taken its path.
    for (int attempt = 0;; ++attempt) {
        QString name;
        if (folder.isEmpty()) {
            name = RoomNames[draw(int(RoomNames.size()))];
        } else {
            name = Words[draw(int(Words.size()))];
            if (attempt > 0 || chance(0.5))
                name += QLatin1Char(' ') + QString::number(draw(1000));
            if (!isFolder)
                name += Extensions[draw(int(Extensions.size()))];
        }
        const QString path = folder.isEmpty() ? name : folder + QLatin1Char('/') + name;
        if (!taken.contains(nameKey(name)) && !takenByOtherSide(StepSide::Local, path) &&
            !takenByOtherSide(StepSide::Server, path))
            return name;
        // A folder the other side removed this round takes no name at all.
        if ((folder.isEmpty() && attempt > 8) || attempt > 64)
            return QString();
    }
}

// A new file may be empty, since drawSize is called with isEdit false; the content seed comes from
// the main generator.
ScenarioStep ScenarioGenerator::newFile(StepSide side, const Tree &local, const Tree &server)
{
    const Tree &own = side == StepSide::Local ? local : server;
    ScenarioStep step;
    step.kind = StepKind::Write;
    step.side = side;
    const QString folder = pickFolder(side, own, false);
    step.path = VPath::join(folder, newName(folder, local, server, false));
    step.size = drawSize(side, false);
    step.contentSeed = rng_();
    return step;
}

// A server key is a room when its only '/' is the trailing one: "Photos/" counts, "Photos/x/" does
// not. Only the server side makes rooms, at 25% while fewer than MaxRooms exist; otherwise the
// folder goes below a picked folder.
ScenarioStep ScenarioGenerator::newFolder(StepSide side, const Tree &local, const Tree &server)
{
    const Tree &own = side == StepSide::Local ? local : server;
    int rooms = 0;
    for (const auto &[path, sum] : server)
        rooms += int(isFolderEntry(path) && path.find('/') == path.size() - 1);
    const bool room = side == StepSide::Server && rooms < MaxRooms && chance(0.25);
    const QString folder = room ? QString() : pickFolder(side, own, false);
    const QString name = newName(folder, local, server, true);
    // When no free name turns up, a new file takes the folder's place so the caller still gets a
    // step.
    if (name.isEmpty())
        return newFile(side, local, server);
    ScenarioStep step;
    step.kind = StepKind::Mkdir;
    step.side = side;
    step.path = folder.isEmpty() ? name : folder + QLatin1Char('/') + name;
    return step;
}

// Edits one existing file of the side; with no file to pick it makes a new one instead. Touch and
// other kinds keep only the path.
ScenarioStep ScenarioGenerator::changeFile(StepSide side, StepKind kind, const Tree &own,
                                           const Tree &local, const Tree &server)
{
    const QString file = pickFile(side, own);
    if (file.isEmpty())
        return newFile(side, local, server);
    ScenarioStep step;
    step.kind = kind;
    step.side = side;
    step.path = file;
    switch (kind) {
    case StepKind::Write:
    case StepKind::Append:
        step.size = drawSize(side, true);
        // An edit that came out empty still changes bytes: an append adds at least one.
        if (kind == StepKind::Append && step.size == 0)
            step.size = 1;
        step.contentSeed = rng_();
        break;
    case StepKind::Copy:
    case StepKind::CopyWithIds: {
        const QString folder = pickFolder(side, own, false);
        // The copy goes under a fresh name into a picked folder of the same side.
        step.target = VPath::join(folder, newName(folder, local, server, false));
        break;
    }
    default:
        break;
    }
    return step;
}

// Items are files and folders with any '/' in them, so rooms are never picked; the check is
// destructive so folders with changes from the other side are left alone.
QString ScenarioGenerator::pickItem(StepSide side, const Tree &own)
{
    QStringList items;
    for (const auto &[path, sum] : own) {
        QString item = QString::fromStdString(path);
        if (item.endsWith(QLatin1Char('/')))
            item.chop(1);
        if (item.contains(QLatin1Char('/')) && !isConflictCopy(item) &&
            !takenByOtherSide(side, item, true))
            items << item;
    }
    return items.isEmpty() ? QString() : items[draw(int(items.size()))];
}

// Renames, moves or removes an item; with nothing to pick, or no free place to move to, a new file
// stands in.
ScenarioStep ScenarioGenerator::reshape(StepSide side, StepKind kind, const Tree &own,
                                        const Tree &local, const Tree &server)
{
    const QString item = pickItem(side, own);
    if (item.isEmpty())
        return newFile(side, local, server);
    // An item is a folder when its key with a trailing '/' is in the tree.
    const bool isFolder = own.count(item.toStdString() + "/") != 0;
    ScenarioStep step;
    step.kind = kind;
    step.side = side;
    step.path = item;
    if (kind == StepKind::Rename) {
        step.target = newName(parentOf(item), local, server, isFolder);
    } else if (kind == StepKind::Move) {
        const QString folder = pickFolder(side, own, false);
        const QString name = VPath::fileName(item);
        // A move needs a real folder that is not the item's own parent, not the item or anything
        // below it, and whose destination path the other side has not taken.
        bool free = !folder.isEmpty() && folder != parentOf(item) && !isInside(folder, item) &&
                    !takenByOtherSide(side, folder + QLatin1Char('/') + name, true);
        // The loop also refuses the move when a child of the destination in either tree has the
        // same key as the item's name.
        for (const Tree *tree : {&local, &server}) {
            for (const QString &child : children(*tree, folder))
                free = free && nameKey(child) != nameKey(name);
        }
        if (!free)
            return newFile(side, local, server);
        step.target = folder;
    }
    return step;
}

// An empty local tree is passed so only server names count when naming the first items; 30% of
// them are folders.
ScenarioStep ScenarioGenerator::initialItem(const Tree &server)
{
    const Tree none;
    if (chance(0.3))
        return newFolder(StepSide::Server, none, server);
    return newFile(StepSide::Server, none, server);
}

// Picks a kind by weight among those the side allows: the local total is 101, the server's 98
// without CopyWithIds. With server and pick 60: Write takes 45 leaving 15, Mkdir takes 10 leaving
// 5, and 5 is below Append's 8, so Append.
ScenarioStep ScenarioGenerator::change(StepSide side, const Tree &local, const Tree &server)
{
    struct Weighted
    {
        StepKind kind;
        int weight;
    };
    static constexpr std::array<Weighted, 9> Kinds = {{
        {StepKind::Write, 45},
        {StepKind::Mkdir, 10},
        {StepKind::Append, 8},
        {StepKind::Touch, 8},
        {StepKind::Rename, 8},
        {StepKind::Move, 6},
        {StepKind::Remove, 8},
        {StepKind::Copy, 5},
        {StepKind::CopyWithIds, 3},
    }};
    int total = 0;
    for (const Weighted &each : Kinds) {
        if (isEnabled(side, each.kind))
            total += each.weight;
    }
    int pick = draw(total);
    StepKind kind = StepKind::Write;
    for (const Weighted &each : Kinds) {
        if (!isEnabled(side, each.kind))
            continue;
        if (pick < each.weight) {
            kind = each.kind;
            break;
        }
        pick -= each.weight;
    }
    const Tree &own = side == StepSide::Local ? local : server;
    // Names traded on the server: the queue then moves one item aside on
    // disk until its own rename.
    if (reach_ == Reach::InFlight && side == StepSide::Server && chance(0.15))
        return swap(side, own, local, server);
    switch (kind) {
    case StepKind::Mkdir:
        return newFolder(side, local, server);
    case StepKind::Write:
        // Half of the writes make a new file, the other half rewrite an existing one.
        if (chance(0.5))
            return newFile(side, local, server);
        return changeFile(side, kind, own, local, server);
    case StepKind::Rename:
    case StepKind::Move:
    case StepKind::Remove:
        return reshape(side, kind, own, local, server);
    // Append, Touch, Copy and CopyWithIds all act on an existing file.
    default:
        return changeFile(side, kind, own, local, server);
    }
}

// The fault carries no side; its kind is drawn from the first FaultKind value up to
// FolderCreateFailed, and faultSkip from 0 to 2.
ScenarioStep ScenarioGenerator::fault()
{
    ScenarioStep step;
    step.kind = StepKind::Fault;
    step.fault = FaultKind(draw(int(FaultKind::FolderCreateFailed) + 1));
    step.faultSkip = draw(3);
    return step;
}

// Trades an item's name with a sibling's in the same folder; the target is the sibling's bare
// name. Without a usable sibling it makes a new file instead, which swapAndRemove detects by the
// kind.
ScenarioStep ScenarioGenerator::swap(StepSide side, const Tree &own, const Tree &local,
                                     const Tree &server)
{
    const QString item = pickItem(side, own);
    if (item.isEmpty())
        return newFile(side, local, server);
    const QString folder = parentOf(item);
    QStringList siblings;
    for (const QString &name : children(own, folder)) {
        const QString path = VPath::join(folder, name);
        if (path != item && !isConflictCopy(path) && !takenByOtherSide(side, path, true))
            siblings << name;
    }
    if (siblings.isEmpty())
        return newFile(side, local, server);
    ScenarioStep step;
    step.kind = StepKind::Swap;
    step.side = side;
    step.path = item;
    step.target = siblings[draw(int(siblings.size()))];
    return step;
}

// Files either side touched this round that exist in the own tree; folder keys end in '/', so
// touched folder paths never match here. Three times in four one of these is picked, otherwise any
// non-conflict file.
QString ScenarioGenerator::pickRoundFile(const Tree &own)
{
    QStringList round;
    for (const std::vector<QString> &paths : touched_) {
        for (const QString &path : paths) {
            const auto found = own.find(path.toStdString());
            if (found != own.end() && !round.contains(path))
                round << path;
        }
    }
    if (!round.isEmpty() && chance(0.75))
        return round[draw(int(round.size()))];
    QStringList files;
    for (const auto &[path, sum] : own) {
        const QString file = QString::fromStdString(path);
        if (!isFolderEntry(path) && !isConflictCopy(file))
            files << file;
    }
    return files.isEmpty() ? QString() : files[draw(int(files.size()))];
}

// About half the moments fall after a server step (skip 0 to 4). The next 20% come before a disk
// call (Stat 30%, Rename 50%, MakeFolder 20%), and the rest after a disk step (Rename 60%,
// MakeFolder 25%, Trash 15%), both with skip 0 to 2. With diskChangesOnly, buckets 50 to 99 all go
// after a disk step, so Stat never comes.
void ScenarioGenerator::drawMoment(ScenarioStep &step, bool diskChangesOnly)
{
    // A sync's run meets a handful of each: a skip beyond them never comes.
    const int bucket = draw(100);
    if (bucket < 50) {
        step.moment = Moment::AfterServerStep;
        step.momentSkip = draw(5);
    } else if (bucket < 70 && !diskChangesOnly) {
        step.moment = Moment::BeforeDiskCall;
        const int call = draw(10);
        step.diskCall = call < 3   ? DiskCall::Stat
                        : call < 8 ? DiskCall::Rename
                                   : DiskCall::MakeFolder;
        step.momentSkip = draw(3);
    } else {
        step.moment = Moment::AfterDiskStep;
        const int call = draw(20);
        step.diskCall = call < 12   ? DiskCall::Rename
                        : call < 17 ? DiskCall::MakeFolder
                                    : DiskCall::Trash;
        step.momentSkip = draw(3);
    }
}

// A change to a file the queue is likely to work on, or to its folder.
ScenarioStep ScenarioGenerator::inFlightChange(const Tree &local, const Tree &server)
{
    // The order here must match Weights, which is indexed by these values.
    enum Change
    {
        SameSecond,
        Edit,
        Append,
        RenameFile,
        RenameFolder,
        TimeKept,
        MoveFile,
        RemoveFile,
        RemoveFolder,
        NewBeside,
        ServerEdit,
        ServerRename,
        ServerRenameFolder
    };
    // The weights add up to 100, so the loop below always stops inside the array. With pick 30: 30
    // minus 18 is 12, minus 8 is 4, minus 4 is 0, and 0 is below 10, so RenameFile.
    static constexpr std::array<int, 13> Weights = {18, 8, 4, 10, 12, 2, 5, 6, 3, 10, 10, 7, 5};
    int pick = draw(100);
    int change = 0;
    while (pick >= Weights[size_t(change)])
        pick -= Weights[size_t(change++)];
    ScenarioStep step;
    // Only the last three kinds act on the server, 22 of the 100.
    step.side = change >= ServerEdit ? StepSide::Server : StepSide::Local;
    const Tree &own = step.side == StepSide::Local ? local : server;
    const QString file = pickRoundFile(own);
    if (file.isEmpty())
        return newFile(step.side, local, server);
    const QString folder = parentOf(file);
    // A folder path with a '/' lies below a room; only such folders are renamed or removed, so
    // rooms stay.
    const bool folderBelowRoom = folder.contains(QLatin1Char('/'));
    step.path = file;
    switch (Change(change)) {
    case SameSecond:
        step.kind = StepKind::SameSecondEdit;
        step.contentSeed = rng_();
        break;
    case TimeKept:
        step.kind = StepKind::TimeKeptRewrite;
        step.contentSeed = rng_();
        break;
    case Edit:
    case ServerEdit:
    case Append:
        // Edits here always change at least one byte, even on the server.
        step.kind = change == Append ? StepKind::Append : StepKind::Write;
        step.size = drawSize(step.side, true);
        if (step.size == 0)
            step.size = 1;
        step.contentSeed = rng_();
        break;
    case RenameFile:
    case ServerRename:
        step.kind = StepKind::Rename;
        step.target = newName(folder, local, server, false);
        // When a choice cannot apply, a fresh draw is made through a new call rather than
        // returning nothing.
        if (step.target.isEmpty())
            return inFlightChange(local, server);
        break;
    case RenameFolder:
    case ServerRenameFolder:
        if (!folderBelowRoom)
            return inFlightChange(local, server);
        step.kind = StepKind::Rename;
        // The rename acts on the file's folder, not on the file.
        step.path = folder;
        step.target = newName(parentOf(folder), local, server, true);
        if (step.target.isEmpty())
            return inFlightChange(local, server);
        break;
    case MoveFile: {
        const QString to = pickFolder(step.side, own, false);
        if (to.isEmpty() || to == folder)
            return inFlightChange(local, server);
        step.kind = StepKind::Move;
        step.target = to;
        break;
    }
    case RemoveFile:
        step.kind = StepKind::Remove;
        break;
    case RemoveFolder:
        if (!folderBelowRoom)
            return inFlightChange(local, server);
        step.kind = StepKind::Remove;
        step.path = folder;
        break;
    // A new file in the same folder; unlike the edits it may be empty.
    case NewBeside: {
        const QString name = newName(folder, local, server, false);
        if (name.isEmpty())
            return inFlightChange(local, server);
        step.kind = StepKind::Write;
        step.path = VPath::join(folder, name);
        step.size = drawSize(step.side, false);
        step.contentSeed = rng_();
        break;
    }
    }
    return step;
}

// Only with Reach::InFlight is draw(100) taken. On the server, picks 0–9 evacuate a folder, 10–13
// swap and remove, 14–19 enfold; locally, 0–6 remove and remake, 7–9 rewrite with kept time, 10–14
// make a folder tree. Every other pick, and every other reach, gives one ordinary change.
std::vector<ScenarioStep> ScenarioGenerator::changes(StepSide side, const Tree &local,
                                                     const Tree &server)
{
    if (reach_ == Reach::InFlight) {
        const int pick = draw(100);
        if (side == StepSide::Server && pick < 10)
            return evacuate(local, server);
        if (side == StepSide::Server && pick < 14)
            return swapAndRemove(local, server);
        if (side == StepSide::Server && pick < 20)
            return enfold(local, server);
        if (side == StepSide::Local && pick < 7)
            return removeAndRemake(local, server);
        if (side == StepSide::Local && pick < 10)
            return {timeKeptRewrite(local, server)};
        if (side == StepSide::Local && pick < 15)
            return newFolderTree(local, server);
    }
    return {change(side, local, server)};
}

// Empties a folder on the server into another place, removes it, then lets its name be taken
// again.
std::vector<ScenarioStep> ScenarioGenerator::evacuate(const Tree &local, const Tree &server)
{
    constexpr StepSide Server = StepSide::Server;
    // A folder below a room with something in it; mostly one the user
    // changed something in this round.
    QStringList folders;
    QStringList changedHere;
    QStringList places;
    for (const auto &[path, sum] : server) {
        if (!isFolderEntry(path))
            continue;
        const QString folder = QString::fromStdString(path.substr(0, path.size() - 1));
        if (isConflictCopy(folder))
            continue;
        // Every non-conflict server folder is a possible destination; only folders below a room
        // that still have children can be emptied.
        places << folder;
        if (!folder.contains(QLatin1Char('/')) || children(server, folder).isEmpty())
            continue;
        folders << folder;
        if (changedLocallyBelow(folder, false))
            changedHere << folder;
    }
    if (folders.isEmpty())
        return {change(Server, local, server)};
    const QString folder = !changedHere.isEmpty() && chance(0.7)
                               ? changedHere[draw(int(changedHere.size()))]
                               : folders[draw(int(folders.size()))];
    // The emptied folder and everything below it cannot receive its own children.
    places.erase(std::remove_if(places.begin(), places.end(),
                                [&](const QString &place) { return isInside(place, folder); }),
                 places.end());
    if (places.isEmpty())
        return {change(Server, local, server)};
    const QString to = places[draw(int(places.size()))];
    // Names already at the destination on either side are kept out, and each moved name is added
    // so two moves never collide.
    QSet<QString> taken;
    for (const Tree *tree : {&local, &server}) {
        for (const QString &name : children(*tree, to))
            taken.insert(nameKey(name));
    }
    std::vector<ScenarioStep> steps;
    for (const QString &name : children(server, folder)) {
        // The first free child always moves; each later one moves with chance 0.6.
        if ((!steps.empty() && !chance(0.6)) || taken.contains(nameKey(name)) ||
            isConflictCopy(name))
            continue;
        taken.insert(nameKey(name));
        ScenarioStep move;
        move.kind = StepKind::Move;
        move.side = Server;
        move.path = VPath::join(folder, name);
        move.target = to;
        steps.push_back(move);
    }
    ScenarioStep remove;
    remove.kind = StepKind::Remove;
    remove.side = Server;
    remove.path = folder;
    steps.push_back(remove);
    // The name taken again.
    const QString parent = parentOf(folder);
    const QString name = VPath::fileName(folder);
    // how 1 or 2 renames a sibling folder or file, matched by how == 1, into the freed name; how 3
    // writes a file at the folder's path; how 4 leaves the name free. how 0, and 1 or 2 with no
    // sibling of that type, make a folder again there, half the time with a file inside.
    const int how = draw(5);
    QStringList siblings;
    for (const QString &sibling : children(server, parent)) {
        const QString path = VPath::join(parent, sibling);
        const bool siblingIsFolder = server.count(path.toStdString() + "/") != 0;
        if (path != folder && !isConflictCopy(path) && siblingIsFolder == (how == 1))
            siblings << path;
    }
    ScenarioStep taking;
    taking.side = Server;
    if ((how == 1 || how == 2) && !siblings.isEmpty()) {
        taking.kind = StepKind::Rename;
        taking.path = siblings[draw(int(siblings.size()))];
        taking.target = name;
        steps.push_back(taking);
    } else if (how == 3) {
        taking.kind = StepKind::Write;
        taking.path = folder;
        taking.size = drawSize(Server, false);
        taking.contentSeed = rng_();
        steps.push_back(taking);
    } else if (how != 4) {
        taking.kind = StepKind::Mkdir;
        taking.path = folder;
        steps.push_back(taking);
        if (chance(0.5)) {
            ScenarioStep inside;
            inside.kind = StepKind::Write;
            inside.side = Server;
            inside.path =
                VPath::join(folder, Words[draw(int(Words.size()))] + QStringLiteral(".txt"));
            inside.size = drawSize(Server, false);
            inside.contentSeed = rng_();
            steps.push_back(inside);
        }
    }
    return steps;
}

// Removes one of the two traded paths right after the swap: either the item at its first path or
// the sibling's path.
std::vector<ScenarioStep> ScenarioGenerator::swapAndRemove(const Tree &local, const Tree &server)
{
    const ScenarioStep swapped = swap(StepSide::Server, server, local, server);
    if (swapped.kind != StepKind::Swap)
        return {swapped};
    ScenarioStep remove;
    remove.kind = StepKind::Remove;
    remove.side = StepSide::Server;
    remove.path = chance(0.5) ? swapped.path : VPath::join(parentOf(swapped.path), swapped.target);
    return {swapped, remove};
}

// Puts an item into a new folder of its own name on the server: rename aside, make the folder at
// the old path, move the aside item in, and mostly rename it back, leaving it at item/name.
std::vector<ScenarioStep> ScenarioGenerator::enfold(const Tree &local, const Tree &server)
{
    constexpr StepSide Server = StepSide::Server;
    // An item both sides hold, mostly one the user changed (or changed
    // something in) this round.
    QStringList items;
    QStringList changedHere;
    for (const auto &[path, sum] : server) {
        // Only paths on both trees qualify, and the exact key match means a file is paired with a
        // file and a folder with a folder.
        if (!local.count(path))
            continue;
        QString item = QString::fromStdString(path);
        if (isFolderEntry(path))
            item.chop(1);
        if (!item.contains(QLatin1Char('/')) || isConflictCopy(item))
            continue;
        items << item;
        // With itselfCounts true, a local change to the item itself also makes it a preferred
        // choice.
        if (changedLocallyBelow(item, true))
            changedHere << item;
    }
    if (items.isEmpty())
        return {change(Server, local, server)};
    const QString item = !changedHere.isEmpty() && chance(0.6)
                             ? changedHere[draw(int(changedHere.size()))]
                             : items[draw(int(items.size()))];
    const bool isFolder = server.count(item.toStdString() + "/") != 0;
    const QString parent = parentOf(item);
    const QString name = VPath::fileName(item);
    const QString aside = newName(parent, local, server, isFolder);
    if (aside.isEmpty())
        return {change(Server, local, server)};
    std::vector<ScenarioStep> steps;
    // The user's new file in the folder, which goes into the new folder with
    // it.
    if (isFolder && !changedHere.contains(item) && chance(0.6)) {
        const QString file = newName(item, local, server, false);
        if (!file.isEmpty()) {
            ScenarioStep write;
            write.kind = StepKind::Write;
            write.side = StepSide::Local;
            write.path = VPath::join(item, file);
            write.size = drawSize(StepSide::Local, true);
            write.contentSeed = rng_();
            steps.push_back(write);
        }
    }
    ScenarioStep rename;
    rename.kind = StepKind::Rename;
    rename.side = Server;
    rename.path = item;
    rename.target = aside;
    ScenarioStep mkdir;
    mkdir.kind = StepKind::Mkdir;
    mkdir.side = Server;
    mkdir.path = item;
    ScenarioStep move;
    move.kind = StepKind::Move;
    move.side = Server;
    move.path = VPath::join(parent, aside);
    move.target = item;
    steps.insert(steps.end(), {rename, mkdir, move});
    if (chance(0.7)) {
        ScenarioStep back;
        back.kind = StepKind::Rename;
        back.side = Server;
        back.path = VPath::join(item, aside);
        back.target = name;
        steps.push_back(back);
    }
    // Kept for the round so inFlight and addAims can stop while the item waits aside and then
    // reshape its folder.
    enfolded_.push_back(item);
    return steps;
}

// Removes a local item and makes it again at the same path. A file comes back with new, non-empty
// content; a folder comes back empty with one new file inside.
std::vector<ScenarioStep> ScenarioGenerator::removeAndRemake(const Tree &local, const Tree &server)
{
    constexpr StepSide Local = StepSide::Local;
    const QString item = pickItem(Local, local);
    if (item.isEmpty())
        return {newFile(Local, local, server)};
    ScenarioStep remove;
    remove.kind = StepKind::Remove;
    remove.side = Local;
    remove.path = item;
    ScenarioStep write;
    write.kind = StepKind::Write;
    write.side = Local;
    write.path = item;
    write.size = drawSize(Local, true);
    write.contentSeed = rng_();
    if (local.count(item.toStdString() + "/") == 0)
        return {remove, write};
    ScenarioStep mkdir;
    mkdir.kind = StepKind::Mkdir;
    mkdir.side = Local;
    mkdir.path = item;
    // Empty trees are passed because the folder was just made again and holds nothing;
    // takenByOtherSide still applies.
    write.path = VPath::join(item, newName(item, Tree(), Tree(), false));
    return {remove, mkdir, write};
}

// Makes a local folder below a picked folder, a file in it, a folder inside it and a file there:
// four steps in creation order.
std::vector<ScenarioStep> ScenarioGenerator::newFolderTree(const Tree &local, const Tree &server)
{
    constexpr StepSide Local = StepSide::Local;
    const QString folder = pickFolder(Local, local, false);
    const QString outerName = folder.isEmpty() ? QString() : newName(folder, local, server, true);
    if (outerName.isEmpty())
        return {newFile(Local, local, server)};
    const QString outer = VPath::join(folder, outerName);
    // Records what the lambdas make so later newName calls on it refuse names already used inside
    // the new tree; the stored values are never read.
    Tree inside;
    const auto file = [&](const QString &in) {
        ScenarioStep write;
        write.kind = StepKind::Write;
        write.side = Local;
        write.path = VPath::join(in, newName(in, inside, inside, false));
        write.size = drawSize(Local, false);
        write.contentSeed = rng_();
        inside[write.path.toStdString()] = std::string();
        return write;
    };
    const auto mkdir = [&](const QString &path) {
        ScenarioStep step;
        step.kind = StepKind::Mkdir;
        step.side = Local;
        step.path = path;
        inside[path.toStdString() + "/"] = "/";
        return step;
    };
    std::vector<ScenarioStep> steps = {mkdir(outer), file(outer)};
    const QString inner = VPath::join(outer, newName(outer, inside, inside, true));
    steps.push_back(mkdir(inner));
    steps.push_back(file(inner));
    return steps;
}

// Rewrites a local file keeping its time; with no file to pick, a new file stands in.
ScenarioStep ScenarioGenerator::timeKeptRewrite(const Tree &local, const Tree &server)
{
    const QString file = pickFile(StepSide::Local, local);
    if (file.isEmpty())
        return newFile(StepSide::Local, local, server);
    ScenarioStep step;
    step.kind = StepKind::TimeKeptRewrite;
    step.side = StepSide::Local;
    step.path = file;
    step.contentSeed = rng_();
    return step;
}

// Changes a file around a stop. A new file takes the remove path half the time; otherwise draw(12)
// chooses: 0–1 rewrite, 2–3 same-second edit, 4 time-kept rewrite, 5–7 rename, 8–11 remove
// followed by writes. A rename with no free name gives an empty list.
std::vector<ScenarioStep> ScenarioGenerator::changeOfFile(const QString &file, bool isNew,
                                                          const Tree &local, const Tree &server)
{
    constexpr StepSide Local = StepSide::Local;
    ScenarioStep step;
    step.side = Local;
    step.path = file;
    step.contentSeed = rng_();
    // Cases 8 to 11: removed, then new files.
    const bool removeFirst = isNew && chance(0.5);
    switch (removeFirst ? 8 : draw(12)) {
    case 0:
    case 1:
        step.kind = StepKind::Write;
        step.size = drawSize(Local, true);
        return {step};
    case 2:
    case 3:
        step.kind = StepKind::SameSecondEdit;
        return {step};
    case 4:
        step.kind = StepKind::TimeKeptRewrite;
        return {step};
    case 5:
    case 6:
    case 7:
        step.kind = StepKind::Rename;
        step.target = newName(parentOf(file), local, server, false);
        if (step.target.isEmpty())
            return {};
        return {step};
    default:
        break;
    }
    // Removed, then new files: the first gets the freed inode; or the file
    // made again at its name.
    std::vector<ScenarioStep> steps;
    step.kind = StepKind::Remove;
    steps.push_back(step);
    // After a forced removal the file is made again at its name 20% of the time, otherwise 50%.
    // When it is not, the removal is marked to pass its inode to the next file, and one to three
    // files with fresh names follow in the same folder.
    const bool again = chance(removeFirst ? 0.2 : 0.5);
    steps.back().inodeToNextFile = !again;
    const int count = again ? 1 : 1 + draw(3);
    for (int i = 0; i < count; ++i) {
        ScenarioStep write;
        write.kind = StepKind::Write;
        write.side = Local;
        const QString name = again ? QString() : newName(parentOf(file), local, server, false);
        write.path = again ? file : VPath::join(parentOf(file), name);
        write.size = drawSize(Local, true);
        write.contentSeed = rng_();
        // No free name in a folder the server removed this round.
        if (again || !name.isEmpty())
            steps.push_back(write);
    }
    return steps;
}

// A server change to an item this computer is making, for the moment it first exists on the
// server: a rename, a write (into the folder for a folder), a move, or a removal.
ScenarioStep ScenarioGenerator::aimedAtNew(const QString &item, bool isFolder, const Tree &local,
                                           const Tree &server)
{
    ScenarioStep step;
    step.side = StepSide::Server;
    step.path = item;
    const QString folder = parentOf(item);
    switch (draw(4)) {
    case 0:
        // When no free name is found, the rename falls through and becomes a write.
        step.kind = StepKind::Rename;
        step.target = newName(folder, local, server, isFolder);
        if (!step.target.isEmpty())
            break;
        [[fallthrough]];
    case 1:
        step.kind = StepKind::Write;
        step.size = drawSize(StepSide::Server, true);
        step.contentSeed = rng_();
        if (isFolder)
            step.path = VPath::join(item, newName(item, local, server, false));
        break;
    case 2: {
        // A move needs a server folder other than the item's parent and outside the item;
        // otherwise the item is removed.
        const QString to = pickFolder(StepSide::Server, server, false);
        if (!to.isEmpty() && to != folder && !isInside(to, item)) {
            step.kind = StepKind::Move;
            step.target = to;
            break;
        }
        step.kind = StepKind::Remove;
        break;
    }
    default:
        step.kind = StepKind::Remove;
        break;
    }
    return step;
}

// Reshapes one new local folder while its creation is queued. For newFolders {"Photos/a",
// "Photos/a/b"} only "Photos/a/b" is nested, since its parent is also new. Chosen 80% of the time,
// it may move up to "Photos" (30%, when "Photos" has no child named "b" on either side) and then
// becomes "Photos/b"; otherwise it is renamed within "Photos/a". The caller passes a non-empty
// list.
std::vector<ScenarioStep> ScenarioGenerator::reshapeNewFolder(const QStringList &newFolders,
                                                              const Tree &local, const Tree &server)
{
    // Mostly one in another new folder: its creation is queued after that
    // folder's, so it is renamed at the server step that makes that one.
    QStringList nested;
    for (const QString &folder : newFolders) {
        if (newFolders.contains(parentOf(folder)))
            nested << folder;
    }
    const bool deep = !nested.isEmpty() && chance(0.8);
    const QStringList &from = deep ? nested : newFolders;
    const QString folder = from[draw(int(from.size()))];
    const QString parent = parentOf(folder);
    ScenarioStep reshape;
    reshape.side = StepSide::Local;
    reshape.path = folder;
    // Moved up beside its folder, or renamed.
    const QString above = parentOf(parent);
    bool movable = deep && !above.isEmpty() && chance(0.3);
    for (const Tree *tree : {&local, &server}) {
        for (const QString &child : children(*tree, above))
            movable = movable && nameKey(child) != nameKey(VPath::fileName(folder));
    }
    QString now;
    if (movable) {
        reshape.kind = StepKind::Move;
        reshape.target = above;
        now = VPath::join(above, VPath::fileName(folder));
    } else {
        reshape.kind = StepKind::Rename;
        reshape.target = newName(parent, local, server, true);
        if (reshape.target.isEmpty())
            return {};
        now = VPath::join(parent, reshape.target);
    }
    // The moment is the server step on the new parent (70% when nested), a counted server step, or
    // just before a folder is made on disk, which returns with no stop.
    if (deep && chance(0.7)) {
        reshape.moment = Moment::AfterServerStepOn;
        reshape.momentPath = parent;
    } else if (chance(0.7)) {
        reshape.moment = Moment::AfterServerStep;
        reshape.momentSkip = draw(3);
    } else {
        reshape.moment = Moment::BeforeDiskCall;
        reshape.diskCall = DiskCall::MakeFolder;
        reshape.momentSkip = draw(2);
        return {reshape};
    }
    // 30% of the time the reshape comes with no stop.
    if (!chance(0.7))
        return {reshape};
    // Right after the server step that makes the folder: under the name it
    // no longer has, or under the one it has.
    ScenarioStep stop;
    stop.kind = chance(0.5) ? StepKind::Stop : StepKind::Kill;
    // at 0 or 1 stops on the folder's old path, at 2 on its new one, and at 3 one or two server
    // steps after the reshape's count.
    const int at = draw(4);
    if (at < 3) {
        stop.moment = Moment::AfterServerStepOn;
        stop.momentPath = at < 2 ? folder : now;
    } else {
        stop.moment = Moment::AfterServerStep;
        stop.momentSkip = reshape.momentSkip + 1 + draw(2);
    }
    return {reshape, stop};
}

// Builds the steps that happen while the queue runs; other reaches get none. Each stop or kill is
// added only while none is in yet, so a call adds at most one, and addAims is told whether one
// came and whether it was the enfolded one.
std::vector<ScenarioStep> ScenarioGenerator::inFlight(const Tree &local, const Tree &server)
{
    std::vector<ScenarioStep> steps;
    if (reach_ != Reach::InFlight)
        return steps;
    QStringList changedFiles;
    // Three times in four, one to three changes come with moments; local ones on an existing local
    // file are kept as aims for the stop.
    const int changes = chance(0.75) ? 1 + draw(3) : 0;
    for (int i = 0; i < changes; ++i) {
        ScenarioStep step = inFlightChange(local, server);
        drawMoment(step, false);
        if (step.side == StepSide::Local && local.count(step.path.toStdString()))
            changedFiles << step.path;
        steps.push_back(step);
    }
    // What this computer is making: local items the server lacks.
    QStringList newFiles;
    QStringList newFolders;
    for (const auto &[path, sum] : local) {
        if (server.count(path) || isConflictCopy(QString::fromStdString(path)))
            continue;
        QString item = QString::fromStdString(path);
        if (isFolderEntry(path)) {
            item.chop(1);
            newFolders << item;
        } else {
            newFiles << item;
        }
    }
    // A new folder renamed or moved after its creation was queued, before
    // its turn; mostly the engine stops or is killed right after.
    bool interrupted = false;
    if (!newFolders.isEmpty() && chance(0.45)) {
        const std::vector<ScenarioStep> reshaped = reshapeNewFolder(newFolders, local, server);
        for (const ScenarioStep &step : reshaped)
            interrupted = interrupted || step.kind == StepKind::Stop || step.kind == StepKind::Kill;
        steps.insert(steps.end(), reshaped.begin(), reshaped.end());
    }
    // An item moved into a new folder of its name: the folder is made on
    // disk while the item waits aside for its move, and the engine stops
    // or is killed then.
    bool stoppedAside = false;
    // Only once an item was enfolded this round: the stop comes just after a folder is made on
    // disk, counted 0 or 1.
    if (!interrupted && !enfolded_.empty() && chance(0.6)) {
        ScenarioStep stop;
        stop.kind = chance(0.5) ? StepKind::Stop : StepKind::Kill;
        stop.moment = Moment::AfterDiskStep;
        stop.diskCall = DiskCall::MakeFolder;
        stop.momentSkip = draw(2);
        steps.push_back(stop);
        interrupted = true;
        stoppedAside = true;
    }
    // Another device at what this computer is making, as soon as it exists
    // on the server.
    if ((!newFiles.isEmpty() || !newFolders.isEmpty()) && chance(0.35)) {
        // A folder is aimed at always when there are no new files, otherwise 40% of the time when
        // new folders exist.
        const bool folder = !newFolders.isEmpty() && (newFiles.isEmpty() || chance(0.4));
        const QStringList &items = folder ? newFolders : newFiles;
        const QString item = items[draw(int(items.size()))];
        ScenarioStep step = aimedAtNew(item, folder, local, server);
        step.moment = Moment::AfterServerStepOn;
        step.momentPath = item;
        steps.push_back(step);
    }
    if (!interrupted && chance(0.4)) {
        ScenarioStep stop;
        stop.kind = chance(0.5) ? StepKind::Stop : StepKind::Kill;
        // Mostly at the server step of a file changed in flight (or made or
        // changed here in the round), which a change of that file then
        // meets: at that moment or while the engine is stopped. The server
        // step of a new file is its completion, whose answer the stop cuts
        // off.
        QStringList aims = changedFiles;
        // Aims default to files changed in flight; 35% of the time new files replace them. When
        // neither was chosen, new files plus local files touched this round are used.
        if (!newFiles.isEmpty() && chance(0.35)) {
            aims = newFiles;
        } else if (aims.isEmpty()) {
            aims = newFiles;
            for (const QString &path : touched_[int(StepSide::Local)]) {
                if (local.count(path.toStdString()) && !aims.contains(path))
                    aims << path;
            }
        }
        if (!aims.isEmpty() && chance(0.7)) {
            const QString file = aims[draw(int(aims.size()))];
            stop.moment = Moment::AfterServerStepOn;
            stop.momentPath = file;
            if (chance(0.7)) {
                const bool isNew = newFiles.contains(file);
                // The file's change comes while the engine is stopped (70% for a new file, 50%
                // otherwise) or at the same server step as the stop.
                const bool whileStopped = chance(isNew ? 0.7 : 0.5);
                for (ScenarioStep step : changeOfFile(file, isNew, local, server)) {
                    step.moment = whileStopped ? Moment::WhileStopped : Moment::AfterServerStepOn;
                    if (!whileStopped)
                        step.momentPath = file;
                    steps.push_back(step);
                }
            }
        } else {
            // Without a file to aim at, the stop gets a moment that never falls before a disk
            // call.
            drawMoment(stop, true);
        }
        steps.push_back(stop);
        interrupted = true;
    }
    addAims(steps, interrupted, stoppedAside, local, server);
    return steps;
}

// Adds steps aimed at this round's enfolded, swapped and copied items, all drawn inside aimed so
// the main generator's sequence does not change.
void ScenarioGenerator::addAims(std::vector<ScenarioStep> &steps, bool interrupted,
                                bool stoppedAside, const Tree &local, const Tree &server)
{
    aimed([&] {
        // The item moved into a new folder of its name waits aside while the
        // folder is made, and the stop or kill comes then: the folder it
        // waits in is renamed or moved before the next start.
        if (stoppedAside && chance(0.6)) {
            // The enfolded item's parent folder is moved or renamed while the engine is stopped.
            const QString item = enfolded_[size_t(draw(int(enfolded_.size())))];
            for (const ScenarioStep &step :
                 moveFolderAbove(item, Moment::WhileStopped, local, server))
                steps.push_back(step);
        }
        // Names traded on the server: the first rename on disk moves one of
        // them aside, and a stop or a kill comes right after it.
        if (!interrupted && !swapped_.empty() && chance(0.5)) {
            const QString item = swapped_[size_t(draw(int(swapped_.size())))];
            ScenarioStep stop;
            stop.kind = chance(0.5) ? StepKind::Stop : StepKind::Kill;
            stop.moment = Moment::AfterDiskStep;
            stop.diskCall = DiskCall::Rename;
            stop.momentSkip = 0;
            steps.push_back(stop);
            if (chance(0.7)) {
                for (const ScenarioStep &step :
                     moveFolderAbove(item, Moment::WhileStopped, local, server))
                    steps.push_back(step);
            }
        }
        // Another device writes to the source of a copy the service is about
        // to make; a round without one mostly gets a copy first.
        std::vector<QString> sources = copied_;
        // With no copy this round, a quarter of the time a CopyWithIds of a synced, untouched
        // local file is added, so there is a source to aim at.
        if (sources.empty() && chance(0.25)) {
            // A file both sides hold that the user left alone this round
            // (the local tree has no sums), mostly an empty one: a copy of
            // an empty file is recorded with its source's revision, so that
            // other bytes in the copy come down.
            QStringList synced;
            QStringList empty;
            for (const auto &[path, sum] : local) {
                const QString file = QString::fromStdString(path);
                const auto there = server.find(path);
                if (isFolderEntry(path) || isConflictCopy(file) || there == server.end() ||
                    changedLocallyBelow(file, true) || takenByOtherSide(StepSide::Local, file))
                    continue;
                synced << file;
                // A file goes into empty when its server sum equals EmptySha1; 60% of the time
                // only those remain as sources.
                if (there->second == EmptySha1)
                    empty << file;
            }
            if (!empty.isEmpty() && chance(0.6))
                synced = empty;
            // Into another folder under its own name: a copy that carries
            // the ids is made on the server under the source's name only.
            const QString folder = pickFolder(StepSide::Local, local, false);
            const QString source = synced.isEmpty() ? QString() : synced[draw(int(synced.size()))];
            const QString name = VPath::fileName(source);
            // The copy needs a source and a folder other than the source's parent, a destination
            // path the server side has not taken, and no child of that folder in either tree
            // sharing the name's key.
            bool free = !source.isEmpty() && !folder.isEmpty() && folder != parentOf(source) &&
                        !takenByOtherSide(StepSide::Local, VPath::join(folder, name));
            for (const Tree *tree : {&local, &server}) {
                for (const QString &child : children(*tree, folder))
                    free = free && nameKey(child) != nameKey(name);
            }
            if (free) {
                ScenarioStep copy;
                copy.kind = StepKind::CopyWithIds;
                copy.side = StepSide::Local;
                copy.path = source;
                copy.target = VPath::join(folder, name);
                steps.push_back(copy);
                sources.push_back(source);
            }
        }
        // The server write comes before a server copy, skipping between 0 and one less than the
        // number of sources.
        if (!sources.empty() && chance(0.7)) {
            ScenarioStep write;
            write.kind = StepKind::Write;
            write.side = StepSide::Server;
            write.path = sources[size_t(draw(int(sources.size())))];
            write.size = drawSize(StepSide::Server, true);
            write.contentSeed = rng_();
            write.moment = Moment::BeforeServerCopy;
            write.momentSkip = draw(int(sources.size()));
            steps.push_back(write);
        }
    });
}

// Reshapes the folder that holds item, at the given moment. The folder must be below a room and
// exist locally, or the list is empty. 30% of the time it tries a move to a picked local folder
// that is neither its parent nor inside it and holds no child with the same name key; otherwise,
// or when that fails, it is renamed, and an empty list means no free name.
std::vector<ScenarioStep> ScenarioGenerator::moveFolderAbove(const QString &item, Moment moment,
                                                             const Tree &local, const Tree &server)
{
    const QString folder = parentOf(item);
    if (!folder.contains(QLatin1Char('/')) || !local.count(folder.toStdString() + "/"))
        return {};
    ScenarioStep step;
    step.side = StepSide::Local;
    step.path = folder;
    step.moment = moment;
    const QString to = chance(0.3) ? pickFolder(StepSide::Local, local, false) : QString();
    const QString name = VPath::fileName(folder);
    bool free = !to.isEmpty() && to != parentOf(folder) && !isInside(to, folder);
    for (const Tree *tree : {&local, &server}) {
        for (const QString &child : children(*tree, to))
            free = free && nameKey(child) != nameKey(name);
    }
    if (free) {
        step.kind = StepKind::Move;
        step.target = to;
        return {step};
    }
    step.kind = StepKind::Rename;
    step.target = newName(parentOf(folder), local, server, true);
    if (step.target.isEmpty())
        return {};
    return {step};
}
