#include "tests/sync/convergence/ConvergenceWorld.h"

#include "core/base/SyncRules.h"
#include "core/base/VPath.h"
#include "core/fs/FreedesktopTrash.h"
#include "sync/queue/SyncQueue.h"
#include "tests/support/FaultyFileUtils.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <iterator>
#include <optional>
#include <set>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using webservice::Fault;

namespace {
constexpr int MaxPasses = 10;
const std::string EmptySha1 = "da39a3ee5e6b4b0d3255bfef95601890afd80709";

std::string keyOf(const ScenarioStep &step, const QString &path)
{
    return (step.side == StepSide::Local ? "L " : "S ") + path.toStdString();
}

bool isFolderEntry(const std::string &path)
{
    return !path.empty() && path.back() == '/';
}

bool isFile(const ConvergenceWorld::Tree &tree, const QString &path)
{
    const auto found = tree.find(path.toStdString());
    return found != tree.end() && !isFolderEntry(found->first);
}

bool isFolder(const ConvergenceWorld::Tree &tree, const QString &path)
{
    return tree.count(path.toStdString() + "/") != 0;
}

bool exists(const ConvergenceWorld::Tree &tree, const QString &path)
{
    return isFile(tree, path) || isFolder(tree, path);
}

// The folder of a path; a room's folder is the account root (empty).
QString parentOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}

bool isConflictCopy(const std::string &path)
{
    return SyncRules::conflictCopyPattern().match(QString::fromStdString(path)).hasMatch();
}

// A part query answered with a URL where nothing listens: the part's
// upload fails on the connection.
const char *DeadPartAnswer = "<part><request><url>http://127.0.0.1:1/part</url>"
                             "<headers><authorization>AWS k:s</authorization>"
                             "<date>now</date></headers></request></part>";

// The routes whose requests change the server (or, for a download, start
// a change of the disk): a moment after each.
const char *const ChangeRoutes[] = {
    "uploads.create",
    "folder_uploads.create",
    "multipart_uploads.complete",
    "folder_multipart_uploads.complete",
    "document_revisions.update",
    "document_revisions.download",
    "documents.move_to_folder",
    "documents.move_to_room",
    "documents.copy_to_folder",
    "documents.copy_to_room",
    "folders.create",
    "folders.update",
    "folders.move_to_folder",
    "folders.move_to_room",
};

// Passes a child makes before it is killed all the same.
constexpr int ChildPasses = 3;

int momentKey(Moment moment, DiskCall call)
{
    const bool serverMoment =
        moment == Moment::AfterServerStep || moment == Moment::BeforeServerCopy;
    return int(moment) * 8 + (serverMoment ? 0 : int(call));
}

const char *callName(DiskCall call)
{
    switch (call) {
    case DiskCall::Stat:
        return "stat";
    case DiskCall::Rename:
        return "rename";
    case DiskCall::MakeFolder:
        return "mkdir";
    case DiskCall::Trash:
        return "trash";
    }
    return "?";
}

// The path a rename, move or swap gives the item.
QString destinationOf(const ScenarioStep &step)
{
    if (step.kind == StepKind::Move)
        return VPath::join(step.target, VPath::fileName(step.path));
    return VPath::join(parentOf(step.path), step.target);
}

// A step that names an item by an empty name (a draw that found no free
// name) makes nothing.
bool isWellFormed(const ScenarioStep &step)
{
    const auto named = [](const QString &path) {
        return !path.isEmpty() && !path.endsWith(QLatin1Char('/')) &&
               !path.contains(QStringLiteral("//"));
    };
    if (!named(step.path))
        return false;
    switch (step.kind) {
    case StepKind::Rename:
    case StepKind::Swap:
        return !step.target.isEmpty() && !step.target.contains(QLatin1Char('/'));
    case StepKind::Move:
    case StepKind::Copy:
    case StepKind::CopyWithIds:
        return named(step.target);
    default:
        return true;
    }
}

bool isInside(const QString &path, const QString &folder)
{
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

// path after a rename or move of from to to (or, for a swap, a trade of
// the two names).
QString carried(const QString &path, const QString &from, const QString &to, bool swaps)
{
    if (isInside(path, from))
        return to + path.mid(from.size());
    if (swaps && isInside(path, to))
        return from + path.mid(to.size());
    return path;
}

std::string hexSha1Of(const QString &absolute)
{
    QFile file(absolute);
    QCryptographicHash hash(QCryptographicHash::Sha1);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return std::string();
    return hash.result().toHex().toStdString();
}

// The item that bears a conflict copy's mark: the copy itself, or the
// folder copy it lies in.
QString markedItemOf(const QString &path)
{
    const QRegularExpressionMatch match = SyncRules::conflictCopyPattern().match(path);
    if (!match.hasMatch())
        return QString();
    const qsizetype end = path.indexOf(QLatin1Char('/'), match.capturedStart());
    return path.left(end < 0 ? path.size() : end);
}
} // namespace

bool ConvergenceWorld::open(int transfers)
{
    QDir(FreedesktopTrash::homeTrash()).removeRecursively();
    SetUp();
    if (HasFatalFailure())
        return false;
    configure(transfers);
    return true;
}

void ConvergenceWorld::configure(int transfers)
{
    if (transfers > 0)
        conf().setParallelTransfers(transfers);
    installFileLayer();
}

void ConvergenceWorld::close()
{
    dropLentInode();
    const QString contentFile = contentFilePath();
    TearDown();
    QFile::remove(contentFile);
}

void ConvergenceWorld::restart()
{
    restartEngine();
    started_ = false;
    installFileLayer();
}

// The engine's file layer and its queue's, with a hook around each call
// that a step in flight may wait for.
void ConvergenceWorld::installFileLayer()
{
    using Op = FaultyFileUtils::Op;
    fileLayer_ = std::make_shared<FaultyFileUtils>(engine().fileUtils());
    const std::pair<Op, DiskCall> calls[] = {{Op::Stat, DiskCall::Stat},
                                             {Op::Rename, DiskCall::Rename},
                                             {Op::MakeFolder, DiskCall::MakeFolder},
                                             {Op::Trash, DiskCall::Trash}};
    for (const auto &[op, call] : calls) {
        const DiskCall each = call;
        fileLayer_->add({op, QStringLiteral("*"), 0,
                         [this, each](const QString &) { meet(Moment::BeforeDiskCall, each); },
                         [this, each](const QString &) { meet(Moment::AfterDiskStep, each); }});
    }
    engine().setFileUtils(fileLayer_);
    engine().syncQueue().setFileUtils(fileLayer_);
}

bool ConvergenceWorld::apply(const ScenarioStep &step)
{
    if (step.kind == StepKind::Sync)
        return true;
    if (step.inFlight() || step.kind == StepKind::Stop || step.kind == StepKind::Kill) {
        const std::lock_guard lock(momentMutex_);
        waiting_.push_back(step);
        return true;
    }
    if (step.kind == StepKind::Fault) {
        armFault(step);
        return true;
    }
    if (step.side == StepSide::Local)
        noteDisplaced(step);
    if (!applyChange(step))
        return false;
    notePresent(step);
    return true;
}

bool ConvergenceWorld::applyChange(const ScenarioStep &step)
{
    if (!isWellFormed(step))
        return false;
    const bool isLocal = step.side == StepSide::Local;
    const Tree tree = isLocal ? localTree(Sums::Skipped) : serverTree();
    SyncModifier &side = isLocal ? static_cast<SyncModifier &>(local()) : remote();
    const QString parent = parentOf(step.path);
    const bool parentThere = parent.isEmpty() ? !isLocal : isFolder(tree, parent);
    switch (step.kind) {
    case StepKind::Write:
        // A file lies in a room, never beside one.
        if (parent.isEmpty() || !parentThere || isFolder(tree, step.path))
            return false;
        if (isLocal)
            takeLentInode(step.path);
        side.write(step.path, step.content());
        return true;
    case StepKind::Append:
        if (!isFile(tree, step.path))
            return false;
        side.append(step.path, step.content());
        return true;
    case StepKind::Touch:
        if (!isFile(tree, step.path))
            return false;
        side.touch(step.path);
        return true;
    case StepKind::Mkdir:
        if (!parentThere || exists(tree, step.path))
            return false;
        side.mkdir(step.path);
        return true;
    case StepKind::Rename:
        if (!exists(tree, step.path) || parent.isEmpty() ||
            exists(tree, VPath::join(parent, step.target)))
            return false;
        side.rename(step.path, step.target);
        return true;
    case StepKind::Move:
        if (!exists(tree, step.path) || parent.isEmpty() || !isFolder(tree, step.target) ||
            exists(tree, VPath::join(step.target, VPath::fileName(step.path))) ||
            step.target == step.path || step.target.startsWith(step.path + QLatin1Char('/')))
            return false;
        side.move(step.path, step.target);
        return true;
    case StepKind::Remove: {
        if (!exists(tree, step.path) || parent.isEmpty())
            return false;
        const std::set<std::string> before =
            isLocal ? std::set<std::string>() : serverRevisionSums();
        if (isLocal && isFile(tree, step.path) && step.inodeToNextFile)
            return lendInode(step.path);
        side.remove(step.path);
        if (!isLocal) {
            const std::set<std::string> after = serverRevisionSums();
            std::set_difference(before.begin(), before.end(), after.begin(), after.end(),
                                std::inserter(removedOnServer_, removedOnServer_.end()));
        }
        return true;
    }
    case StepKind::Copy:
    case StepKind::CopyWithIds:
        if (!isFile(tree, step.path) || !isFolder(tree, parentOf(step.target)) ||
            exists(tree, step.target))
            return false;
        side.copy(step.path, step.target, step.kind == StepKind::CopyWithIds);
        return true;
    case StepKind::SameSecondEdit:
        if (!isLocal || !isFile(tree, step.path))
            return false;
        editInSameSecond(step);
        return true;
    case StepKind::TimeKeptRewrite:
        return isLocal && isFile(tree, step.path) && rewriteKeepingTime(step);
    case StepKind::Swap:
        if (!exists(tree, step.path) || parent.isEmpty() ||
            !exists(tree, VPath::join(parent, step.target)) ||
            VPath::fileName(step.path) == step.target)
            return false;
        swap(step, side, tree);
        return true;
    case StepKind::Fault:
    case StepKind::Stop:
    case StepKind::Kill:
    case StepKind::Sync:
        break;
    }
    return false;
}

// New bytes of the file's own size, and a modification time in the second
// the file had, as a second save within one second leaves it.
void ConvergenceWorld::editInSameSecond(const ScenarioStep &step)
{
    const QString path = local().absolute(step.path);
    const QDateTime before = QFileInfo(path).lastModified();
    ScenarioStep bytes = step;
    bytes.size = QFileInfo(path).size();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    file.write(bytes.content());
    const qint64 ms = before.toMSecsSinceEpoch();
    const qint64 later = ms % 1000 == 999 ? ms : ms + 1;
    file.setFileTime(QDateTime::fromMSecsSinceEpoch(later), QFileDevice::FileModificationTime);
}

// New bytes of the file's own size written in place, then the file's
// modification time set back to what it was, to the nanosecond, as tools
// that keep times do. An empty file has no bytes to change.
bool ConvergenceWorld::rewriteKeepingTime(const ScenarioStep &step)
{
    const QByteArray path = QFile::encodeName(local().absolute(step.path));
    struct stat before = {};
    if (::stat(path.constData(), &before) != 0 || before.st_size == 0)
        return false;
    ScenarioStep bytes = step;
    bytes.size = before.st_size;
    QFile file(QFile::decodeName(path));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray content = bytes.content();
    const bool written = file.write(content) == content.size();
    file.close();
    const timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
    return ::utimensat(AT_FDCWD, path.constData(), times, 0) == 0 && written;
}

void ConvergenceWorld::noteDisplaced(const ScenarioStep &step)
{
    switch (step.kind) {
    case StepKind::Write:
    case StepKind::Append:
    case StepKind::SameSecondEdit:
    case StepKind::TimeKeptRewrite:
    case StepKind::Remove:
        break;
    default:
        return;
    }
    std::set<std::string> sums;
    const QString path = local().absolute(step.path);
    if (QFileInfo(path).isDir()) {
        QDirIterator it(path, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            sums.insert(hexSha1Of(it.next()));
    } else if (QFileInfo::exists(path)) {
        sums.insert(hexSha1Of(path));
    }
    displaced_.insert(sums.begin(), sums.end());
    removing_ = step.kind == StepKind::Remove ? sums : std::set<std::string>();
}

namespace {

// Whether a handle of this process, where the engine runs, is open on the
// file at path.
bool heldOpen(const QString &path)
{
    struct stat file
    {};
    if (::stat(QFile::encodeName(path).constData(), &file) != 0)
        return false;
    const QDir handles(QStringLiteral("/proc/self/fd"));
    for (const QString &handle : handles.entryList(QDir::Files | QDir::System)) {
        struct stat held
        {};
        if (::stat(QFile::encodeName(handles.filePath(handle)).constData(), &held) == 0 &&
            held.st_dev == file.st_dev && held.st_ino == file.st_ino)
            return true;
    }
    return false;
}

} // namespace

// The file leaves the root as a removal takes it, but its inode is not
// freed: a second link beside the root keeps it, emptied and without the
// ids the engine gave it, for the next new file the user writes, which takes
// it as the file system would hand it on. Other processes making files
// meanwhile cannot take it first. Only links are made and removed in the
// root, so that the engine's directory monitor sees a removal and a new
// file, as with a freed inode, not a rename.
bool ConvergenceWorld::lendInode(const QString &path)
{
    dropLentInode();
    const QString lent = VPath::join(QFileInfo(rootPath()).absolutePath(),
                                     QStringLiteral("inode lent to the next file"));
    const QByteArray native = QFile::encodeName(lent);
    if (::link(QFile::encodeName(local().absolute(path)).constData(), native.constData()) != 0)
        return false;
    if (!QFile::remove(local().absolute(path))) {
        QFile::remove(lent);
        return false;
    }
    // A file the engine still holds open keeps its inode when removed: the
    // file system hands it to no other file until the last handle closes.
    // Once out of the root no handle can be opened on it any more.
    if (heldOpen(lent))
        return QFile::remove(lent);
    lentInode_ = lent;
    QByteArray names(int(std::max<ssize_t>(0, ::listxattr(native.constData(), nullptr, 0))), '\0');
    const ssize_t size = ::listxattr(native.constData(), names.data(), size_t(names.size()));
    for (const QByteArray &name : names.left(int(std::max<ssize_t>(0, size))).split('\0')) {
        if (!name.isEmpty())
            ::removexattr(native.constData(), name.constData());
    }
    return ::truncate(native.constData(), 0) == 0;
}

// A new file at path takes the lent inode; nothing happens when the path is
// taken or no inode is lent.
void ConvergenceWorld::takeLentInode(const QString &path)
{
    const QString to = local().absolute(path);
    if (lentInode_.isEmpty() || QFileInfo::exists(to) || !QFileInfo(to).dir().exists())
        return;
    if (::link(QFile::encodeName(lentInode_).constData(), QFile::encodeName(to).constData()) == 0)
        dropLentInode();
}

void ConvergenceWorld::dropLentInode()
{
    if (!lentInode_.isEmpty())
        QFile::remove(lentInode_);
    lentInode_.clear();
}

// Three renames, through a name neither holds.
void ConvergenceWorld::swap(const ScenarioStep &step, SyncModifier &side, const Tree &tree)
{
    const QString folder = parentOf(step.path);
    const QString name = VPath::fileName(step.path);
    QString spare = QStringLiteral("swap");
    for (int i = 1; exists(tree, VPath::join(folder, spare)); ++i)
        spare = QStringLiteral("swap %1").arg(i);
    side.rename(step.path, spare);
    side.rename(VPath::join(folder, step.target), name);
    side.rename(VPath::join(folder, spare), step.target);
}

namespace {
// The key and the keys below it ("key/..."). A sibling whose name goes on
// after the key's ("key 2") sorts between the two, so they are two ranges.
std::vector<std::string> itemAndBelow(const std::map<std::string, std::string> &entries,
                                      const std::string &key)
{
    std::vector<std::string> keys;
    if (entries.count(key))
        keys.push_back(key);
    const std::string below = key + "/";
    for (auto it = entries.lower_bound(below);
         it != entries.end() && it->first.rfind(below, 0) == 0; ++it)
        keys.push_back(it->first);
    return keys;
}
} // namespace

// Records what each side wrote last, so that a sync can check that the
// version survives somewhere.
void ConvergenceWorld::notePresent(const ScenarioStep &step)
{
    const bool isLocal = step.side == StepSide::Local;
    if (isLocal)
        noteUserItems(step);
    const bool reshapes =
        step.kind == StepKind::Rename || step.kind == StepKind::Move || step.kind == StepKind::Swap;
    QStringList paths = {step.path};
    if (reshapes)
        paths << destinationOf(step);
    else if (step.kind == StepKind::Copy || step.kind == StepKind::CopyWithIds)
        paths << step.target;
    const bool removes = step.kind == StepKind::Remove;
    changedPaths_.push_back({isLocal, reshapes, removes, step.kind == StepKind::Swap,
                             step.kind == StepKind::CopyWithIds, paths,
                             isLocal && removes ? removing_ : std::set<std::string>(),
                             isLocal && step.inFlight() && wroteAnew_});
    wroteAnew_ = false;
    const auto forget = [this, &step](const QString &path) {
        for (const std::string &key : itemAndBelow(written_, keyOf(step, path)))
            written_.erase(key);
    };
    const auto remember = [this, &step, isLocal](const QString &path) {
        if (isLocal) {
            QFile file(local().absolute(path));
            QCryptographicHash hash(QCryptographicHash::Sha1);
            if (file.open(QIODevice::ReadOnly) && hash.addData(&file))
                written_[keyOf(step, path)] = hash.result().toHex().toStdString();
            return;
        }
        const Tree tree = serverTree();
        const auto found = tree.find(path.toStdString());
        if (found != tree.end())
            written_[keyOf(step, path)] = found->second;
    };
    const auto relocate = [this, &step](const QString &fromPath, const QString &toPath) {
        const std::string from = keyOf(step, fromPath);
        std::map<std::string, std::string> moved;
        for (const std::string &key : itemAndBelow(written_, from)) {
            moved[keyOf(step, toPath) + key.substr(from.size())] = written_.at(key);
            written_.erase(key);
        }
        written_.insert(moved.begin(), moved.end());
    };
    const auto count = [this, &step](const QString &path) {
        const auto found = written_.find(keyOf(step, path));
        if (found != written_.end())
            ++made_[found->second];
    };
    switch (step.kind) {
    case StepKind::Write:
    case StepKind::Append:
    case StepKind::SameSecondEdit:
    case StepKind::TimeKeptRewrite:
        remember(step.path);
        count(step.path);
        // A revision of a document the user moved into another room may
        // reach the server's copy too.
        if (!isLocal && std::any_of(copiedAway_.begin(), copiedAway_.end(),
                                    [&](const QString &from) { return isInside(step.path, from); }))
            count(step.path);
        break;
    case StepKind::Swap: {
        const QString other = destinationOf(step);
        const QString spare = step.path + QStringLiteral("\n");
        relocate(step.path, spare);
        relocate(other, step.path);
        relocate(spare, other);
        break;
    }
    case StepKind::Copy:
    case StepKind::CopyWithIds: {
        remember(step.target);
        // A copy of bytes older than the sync: the files that held them
        // then count too.
        const auto found = written_.find(keyOf(step, step.target));
        if (found != written_.end() && !made_.count(found->second)) {
            const Tree server = serverTree();
            const auto held = std::count_if(server.begin(), server.end(), [&](const auto &entry) {
                return entry.second == found->second;
            });
            // A copy on the server is there already.
            made_[found->second] = int(held) - (isLocal ? 0 : 1);
        }
        count(step.target);
        // One that keeps the ids and the name is made on the server as a
        // copy of the document, which takes the revision the server holds
        // when it is made.
        if (isLocal && step.kind == StepKind::CopyWithIds &&
            VPath::fileName(step.target) == VPath::fileName(step.path))
            copiedAway_.push_back(step.path);
        break;
    }
    case StepKind::Remove:
        forget(step.path);
        break;
    case StepKind::Rename:
    case StepKind::Move:
        relocate(step.path, destinationOf(step));
        // Into another room, the server copies: each file is one more
        // document with its bytes.
        if (isLocal && step.path.section(QLatin1Char('/'), 0, 0) !=
                           step.target.section(QLatin1Char('/'), 0, 0)) {
            copiedAway_.push_back(step.path);
            const QString moved = local().absolute(destinationOf(step));
            QStringList files;
            if (QFileInfo(moved).isDir()) {
                QDirIterator it(moved, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
                while (it.hasNext())
                    files << it.next();
            } else {
                files << moved;
            }
            const Tree server = serverTree();
            // The server copies each document as it holds it: the bytes
            // there count as well as those on disk, once for every file that
            // holds them (a file and a copy of it are two documents).
            std::map<std::string, int> onDisk;
            for (const QString &file : files)
                ++onDisk[hexSha1Of(file)];
            // The server's renames and moves of this sync took the document
            // (or its folder) elsewhere there: it copies it from that place.
            QString there = step.path;
            for (auto it = std::next(changedPaths_.rbegin()); it != changedPaths_.rend(); ++it) {
                if (it->local && it->reshapes)
                    there = carried(there, it->paths.last(), it->paths.first(), it->swaps);
            }
            for (const Changed &change : changedPaths_) {
                if (!change.local && change.reshapes)
                    there = carried(there, change.paths.first(), change.paths.last(), change.swaps);
            }
            std::set<std::string> serverKeys;
            for (const QString &place : {step.path, there}) {
                for (const std::string &key : itemAndBelow(server, place.toStdString())) {
                    if (!isFolderEntry(key))
                        serverKeys.insert(key);
                }
            }
            std::map<std::string, int> onServer;
            for (const std::string &key : serverKeys)
                ++onServer[server.at(key)];
            std::map<std::string, int> copies = onDisk;
            for (const auto &[held, holders] : onServer)
                copies[held] = std::max(copies[held], holders);
            for (const auto &copy : copies) {
                const std::string &held = copy.first;
                if (!made_.count(held))
                    made_[held] =
                        int(std::count_if(server.begin(), server.end(),
                                          [&](const auto &entry) { return entry.second == held; }));
                made_[held] += copy.second;
            }
        }
        break;
    default:
        break;
    }
}

void ConvergenceWorld::noteUserItems(const ScenarioStep &step)
{
    QStringList paths;
    switch (step.kind) {
    case StepKind::Write:
    case StepKind::Append:
    case StepKind::Touch:
    case StepKind::SameSecondEdit:
    case StepKind::TimeKeptRewrite:
    case StepKind::Mkdir:
        paths << step.path;
        break;
    case StepKind::Rename:
    case StepKind::Move:
        paths << destinationOf(step);
        break;
    case StepKind::Swap:
        paths << step.path << destinationOf(step);
        break;
    case StepKind::Copy:
    case StepKind::CopyWithIds:
        paths << step.target;
        break;
    default:
        break;
    }
    for (const QString &path : paths) {
        if (const std::optional<quint64> inode = inodeAt(path))
            userInodes_.insert(*inode);
    }
}

void ConvergenceWorld::armFault(const ScenarioStep &step)
{
    const int skip = step.faultSkip;
    switch (step.fault) {
    case FaultKind::DownloadDropped:
        injectFault("document_revisions.download", Fault::drop().skipping(skip));
        break;
    case FaultKind::DownloadCut:
        injectFault("document_revisions.download", Fault::drop(true).skipping(skip));
        break;
    case FaultKind::DownloadOverload:
        injectFault("document_revisions.download", Fault::withStatus(503).skipping(skip));
        break;
    case FaultKind::UploadPolicyRefused:
        for (const char *route : {"uploads.new", "folder_uploads.new"})
            injectFault(route, Fault::withStatus(500).skipping(skip));
        break;
    case FaultKind::UploadCreatedThenDropped:
        for (const char *route : {"uploads.create", "folder_uploads.create"})
            injectFault(route, Fault::drop(true).skipping(skip));
        break;
    case FaultKind::PartCut:
        for (const char *route : {"multipart_uploads.part", "folder_multipart_uploads.part"})
            injectFault(route, Fault::withStatus(200, DeadPartAnswer).skipping(skip));
        break;
    case FaultKind::EventsFailed:
        injectFault("events.list", Fault::withStatus(500).skipping(skip));
        break;
    case FaultKind::RoomListingDropped:
        injectFault("rooms.show", Fault::drop().skipping(skip));
        break;
    case FaultKind::FolderCreateFailed:
        injectFault("folders.create", Fault::withStatus(503).skipping(skip));
        break;
    }
}

void ConvergenceWorld::armMoments()
{
    const std::lock_guard lock(momentMutex_);
    momentCounts_.clear();
    itemMoments_.clear();
    fired_.assign(waiting_.size(), false);
    watchItems_ = std::any_of(waiting_.begin(), waiting_.end(), [](const ScenarioStep &step) {
        return step.moment == Moment::AfterServerStepOn;
    });
    if (watchItems_)
        lastServer_ = serverTree();
    if (waiting_.empty())
        return;
    for (const char *route : ChangeRoutes) {
        Fault fault = Fault::after([this] { meet(Moment::AfterServerStep, DiskCall::Stat); });
        if (QByteArray(route).startsWith("documents.copy_to"))
            fault.runningFirst([this] { meet(Moment::BeforeServerCopy, DiskCall::Stat); });
        injectFault(route, fault.always());
    }
}

std::vector<std::string> ConvergenceWorld::firedSteps() const
{
    const std::lock_guard lock(momentMutex_);
    return firedSteps_;
}

void ConvergenceWorld::disarmMoments()
{
    const std::lock_guard lock(momentMutex_);
    waiting_.clear();
    fired_.clear();
    watchItems_ = false;
    lastServer_.clear();
}

void ConvergenceWorld::meet(Moment moment, DiskCall call)
{
    const std::lock_guard lock(momentMutex_);
    // A child's disk is its own: only the double's moments reach here.
    if (waiting_.empty() ||
        (inChild_ && moment != Moment::AfterServerStep && moment != Moment::BeforeServerCopy))
        return;
    if (moment == Moment::AfterServerStep && watchItems_)
        meetOnItems();
    const int count = momentCounts_[momentKey(moment, call)]++;
    for (size_t i = 0; i < waiting_.size(); ++i) {
        const ScenarioStep &step = waiting_[i];
        if (fired_[i] || step.moment != moment || step.momentSkip != count ||
            momentKey(step.moment, step.diskCall) != momentKey(moment, call))
            continue;
        fired_[i] = true;
        firedSteps_.push_back(step.describe());
        fire(step);
    }
}

// The keys whose entry the last change request made, changed or took
// away; each step aimed at one of them meets a moment.
void ConvergenceWorld::meetOnItems()
{
    const Tree now = serverTree();
    std::set<std::string> changed;
    for (const auto &[path, sum] : now) {
        const auto before = lastServer_.find(path);
        if (before == lastServer_.end() || before->second != sum)
            changed.insert(path);
    }
    for (const auto &[path, sum] : lastServer_) {
        if (!now.count(path))
            changed.insert(path);
    }
    lastServer_ = now;
    for (size_t i = 0; i < waiting_.size(); ++i) {
        const ScenarioStep &step = waiting_[i];
        if (fired_[i] || step.moment != Moment::AfterServerStepOn)
            continue;
        const std::string item = step.momentPath.toStdString();
        if (!changed.count(item) && !changed.count(item + "/"))
            continue;
        if (itemMoments_[i]++ != step.momentSkip)
            continue;
        fired_[i] = true;
        firedSteps_.push_back(step.describe());
        fire(step);
    }
}

void ConvergenceWorld::fireWhileStopped()
{
    const std::lock_guard lock(momentMutex_);
    for (size_t i = 0; i < waiting_.size(); ++i) {
        if (fired_[i] || waiting_[i].moment != Moment::WhileStopped)
            continue;
        fired_[i] = true;
        firedSteps_.push_back(waiting_[i].describe());
        fire(waiting_[i]);
    }
}

// Made on the thread that met the moment, while the engine runs on: a
// change that no longer fits the disk or the server is left out.
void ConvergenceWorld::fire(const ScenarioStep &step)
{
    switch (step.kind) {
    case StepKind::Stop:
        if (!inChild_ && started_) {
            stopped_ = true;
            engine().abortSync();
        }
        return;
    case StepKind::Kill:
        if (inChild_ && childPid_ > 0)
            ::kill(pid_t(childPid_.load()), SIGKILL);
        return;
    default:
        break;
    }
    firedInPass_ = true;
    const bool made = step.side == StepSide::Local ? tryLocal(step) : tryServer(step);
    if (made)
        notePresent(step);
    if (made && step.side == StepSide::Server && watchItems_)
        lastServer_ = serverTree();
}

// The local change, with the engine moving things at the same time: a
// call that fails changes nothing and is not recorded.
bool ConvergenceWorld::tryLocal(const ScenarioStep &step)
{
    if (!isWellFormed(step))
        return false;
    const Tree tree = localTree(Sums::Skipped);
    const QString path = local().absolute(step.path);
    const QString parent = parentOf(step.path);
    noteDisplaced(step);
    wroteAnew_ = false;
    const auto writeBytes = [&](QIODevice::OpenMode mode) {
        if (parent.isEmpty() || !isFolder(tree, parent) || isFolder(tree, step.path))
            return false;
        QFile file(path);
        const QByteArray bytes = step.content();
        return file.open(mode) && file.write(bytes) == bytes.size();
    };
    switch (step.kind) {
    case StepKind::Write:
        if (parent.isEmpty() || !isFolder(tree, parent) || isFolder(tree, step.path))
            return false;
        wroteAnew_ = !isFile(tree, step.path);
        takeLentInode(step.path);
        return writeBytes(QIODevice::WriteOnly | QIODevice::Truncate);
    case StepKind::Append:
        return isFile(tree, step.path) && writeBytes(QIODevice::WriteOnly | QIODevice::Append);
    case StepKind::SameSecondEdit:
        if (!isFile(tree, step.path))
            return false;
        editInSameSecond(step);
        return true;
    case StepKind::TimeKeptRewrite:
        return isFile(tree, step.path) && rewriteKeepingTime(step);
    case StepKind::Mkdir:
        return !parent.isEmpty() && isFolder(tree, parent) && !exists(tree, step.path) &&
               QDir().mkdir(path);
    case StepKind::Rename:
    case StepKind::Move: {
        const QString to = destinationOf(step);
        if (!exists(tree, step.path) || parent.isEmpty() || exists(tree, to) ||
            !isFolder(tree, parentOf(to)) || to.startsWith(step.path + QLatin1Char('/')))
            return false;
        return QDir().rename(path, local().absolute(to));
    }
    case StepKind::Remove:
        if (!exists(tree, step.path) || parent.isEmpty())
            return false;
        if (isFolder(tree, step.path))
            return QDir(path).removeRecursively();
        return step.inodeToNextFile ? lendInode(step.path) : QFile::remove(path);
    default:
        return false;
    }
}

// The server's change; the engine's own requests may have moved the item
// since the trees were read, which the double refuses.
bool ConvergenceWorld::tryServer(const ScenarioStep &step)
{
    try {
        return applyChange(step);
    } catch (const std::exception &) {
        return false;
    }
}

QString ConvergenceWorld::childProgram()
{
    const QString built = QStringLiteral(CORVANE_SYNC_CHILD_PROGRAM);
    const QString beside =
        QDir(QCoreApplication::applicationDirPath()).filePath(QFileInfo(built).fileName());
    return QFileInfo::exists(beside) ? beside : built;
}

void ConvergenceWorld::runChildUntilKilled(const ScenarioStep &kill)
{
    restart();
    inChild_ = true;
    clearRequests();
    QProcess child;
    child.setProgram(childProgram());
    child.setArguments({confFilePath(), rootPath(), QString::number(userId()),
                        QString::fromLatin1(Email), QString::fromLatin1(Password)});
    if (kill.moment == Moment::AfterDiskStep) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("CORVANE_SYNC_CHILD_KILL"),
                           QStringLiteral("%1 %2")
                               .arg(QLatin1String(callName(kill.diskCall)))
                               .arg(kill.momentSkip + 1));
        child.setProcessEnvironment(environment);
    }
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start();
    if (child.waitForStarted()) {
        childPid_ = child.processId();
        int passes = 0;
        QDeadlineTimer deadline(120000);
        while (child.state() == QProcess::Running && passes < ChildPasses &&
               !deadline.hasExpired()) {
            child.waitForReadyRead(50);
            passes += int(child.readAllStandardOutput().count("pass\n"));
        }
        // A child that ended has no id left: kill(0) would hit this group.
        if (child.state() == QProcess::Running)
            ::kill(pid_t(child.processId()), SIGKILL);
        child.waitForFinished(30000);
    }
    childPid_ = 0;
    inChild_ = false;
    for (const std::string &change : changeRequests())
        syncChanges_.push_back(change);
    restart();
    fireWhileStopped();
}

bool ConvergenceWorld::pass(std::vector<std::string> &changes)
{
    clearRequests();
    {
        const std::lock_guard lock(momentMutex_);
        firedInPass_ = false;
    }
    if (!started_) {
        startEngine();
        started_ = true;
    } else {
        timers().rescanIn.storeRelease(0);
    }
    timers().syncIn.storeRelease(0);
    // A pass that only changed the disk (a folder trashed, a file renamed as
    // the server did) is not a quiet one: what it changed is for the next
    // pass to take in.
    const Tree diskBefore = localTree(Sums::Skipped);
    tick();
    const bool diskChanged = localTree(Sums::Skipped) != diskBefore;
    bool faulted = false;
    changes.clear();
    for (const webservice::RecordedRequest &request : control().requests()) {
        if (isChangeRequest(request))
            changes.push_back(request.route + " " + request.request.path);
        faulted = faulted || !request.fault.empty() || request.dropped || request.status >= 500;
    }
    syncChanges_.insert(syncChanges_.end(), changes.begin(), changes.end());
    bool fired = false;
    {
        const std::lock_guard lock(momentMutex_);
        fired = firedInPass_;
    }
    if (stopped_.exchange(false)) {
        restart();
        fireWhileStopped();
        fired = true;
    }
    return changes.empty() && !faulted && !fired && !diskChanged;
}

std::string ConvergenceWorld::settle()
{
    std::vector<std::string> changes;
    for (int passes = 0; passes < MaxPasses; ++passes) {
        if (pass(changes)) {
            control().clearFaults();
            return std::string();
        }
    }
    control().clearFaults();
    std::ostringstream out;
    out << "still changing after " << MaxPasses << " passes:";
    for (const std::string &change : changes)
        out << "\n  " << change;
    return out.str();
}

std::string ConvergenceWorld::sync()
{
    syncChanges_.clear();
    conflictInodesBefore_ = conflictCopyInodes();
    armMoments();
    std::vector<ScenarioStep> kills;
    {
        const std::lock_guard lock(momentMutex_);
        for (const ScenarioStep &step : waiting_) {
            if (step.kind == StepKind::Kill)
                kills.push_back(step);
        }
    }
    // One kill a sync: the first.
    if (!kills.empty())
        runChildUntilKilled(kills.front());
    failures_.clear();
    const auto check = [this](FailureKind kind, const std::string &text) {
        if (!text.empty())
            failures_.push_back({kind, text});
    };
    using Kind = FailureKind;
    check(Kind::SidesApart, settle());
    disarmMoments();
    check(Kind::HiddenItem, nothingHidden());
    check(Kind::SidesApart, convergence());
    if (const auto known = knownEqualsServer(); !known)
        check(Kind::SidesApart,
              std::string("the synced state differs from the server:") + known.message());
    if (const auto saved = savedEqualsKnown(); !saved)
        check(Kind::SidesApart,
              std::string("the content file differs from the synced state:") + saved.message());
    check(Kind::LostVersion, nothingDeletedOnServer());
    check(Kind::DoubledDocument, nothingDuplicated());
    check(Kind::DoubledDocument, nothingMadeTwice());
    check(Kind::LostVersion, nothingLost());
    check(Kind::HiddenItem, noConflictWithoutCause());
    check(Kind::SidesApart, noNewFileLeftInAConflictCopy());
    check(Kind::DoubledDocument, nothingComesBack());
    check(Kind::LostVersion, noRemovalSentAsRename());
    if (failures_.empty()) {
        std::vector<std::string> changes;
        pass(changes);
        std::string further;
        for (const std::string &change : changes)
            further += "\n  " + change;
        if (!further.empty())
            check(Kind::SidesApart, "a further pass made change requests:" + further);
    }
    localBefore_ = localTree(Sums::Skipped);
    localOnlyBefore_ = localOnlyInodes();
    written_.clear();
    changedPaths_.clear();
    displaced_.clear();
    made_.clear();
    removedOnServer_.clear();
    copiedAway_.clear();
    userInodes_.clear();
    dropLentInode();
    std::string failure;
    for (const Failure &each : failures_)
        failure += (failure.empty() ? "" : "\n") + each.text;
    return failure;
}

std::set<ConvergenceWorld::FailureKind> ConvergenceWorld::lastFailureKinds() const
{
    std::set<FailureKind> kinds;
    for (const Failure &each : failures_)
        kinds.insert(each.kind);
    return kinds;
}

const char *ConvergenceWorld::kindName(FailureKind kind)
{
    switch (kind) {
    case FailureKind::LostVersion:
        return "lost version";
    case FailureKind::DoubledDocument:
        return "doubled document";
    case FailureKind::HiddenItem:
        return "hidden item";
    case FailureKind::SidesApart:
        return "sides apart";
    }
    return "?";
}

std::optional<quint64> ConvergenceWorld::inodeAt(const QString &path) const
{
    struct stat info = {};
    if (::lstat(QFile::encodeName(VPath::join(rootPath(), path)).constData(), &info) != 0)
        return std::nullopt;
    return quint64(info.st_ino);
}

std::set<quint64> ConvergenceWorld::conflictCopyInodes() const
{
    std::set<quint64> inodes;
    for (const auto &[path, sum] : localTree(Sums::Skipped)) {
        const QString marked = markedItemOf(QString::fromStdString(path));
        if (const std::optional<quint64> inode = marked.isEmpty() ? std::nullopt : inodeAt(marked))
            inodes.insert(*inode);
    }
    return inodes;
}

std::set<quint64> ConvergenceWorld::localOnlyInodes() const
{
    const Tree server = serverTree();
    std::set<quint64> inodes;
    for (const auto &[path, sum] : localTree(Sums::Skipped)) {
        if (server.count(path))
            continue;
        if (const std::optional<quint64> inode = inodeAt(QString::fromStdString(path)))
            inodes.insert(*inode);
    }
    return inodes;
}

namespace {
bool related(const QString &a, const QString &b)
{
    return a == b || a.startsWith(b + QLatin1Char('/')) || b.startsWith(a + QLatin1Char('/'));
}
} // namespace

// The paths this sync's server changes named, and those of local renames
// and moves of what they named.
std::vector<QString> ConvergenceWorld::reachedByServer() const
{
    std::vector<QString> reached;
    for (const Changed &change : changedPaths_) {
        if (!change.local)
            reached.insert(reached.end(), change.paths.begin(), change.paths.end());
    }
    for (bool grown = true; grown;) {
        grown = false;
        for (const Changed &change : changedPaths_) {
            if (!change.local || !(change.reshapes || change.keepsIds))
                continue;
            const bool touches =
                std::any_of(change.paths.begin(), change.paths.end(), [&](const QString &path) {
                    return std::any_of(reached.begin(), reached.end(), [&](const QString &server) {
                        return related(path, server);
                    });
                });
            for (const QString &path : change.paths) {
                if (touches && std::find(reached.begin(), reached.end(), path) == reached.end()) {
                    reached.push_back(path);
                    grown = true;
                }
            }
        }
    }
    return reached;
}

// Where the user's later renames and moves (of the item or of a folder
// above it) took what stood at path.
QString ConvergenceWorld::finalPlaceOf(QString path, size_t from) const
{
    for (size_t k = from; k < changedPaths_.size(); ++k) {
        const Changed &later = changedPaths_[k];
        if (!later.local || !later.reshapes)
            continue;
        const QString &moved = later.paths.first();
        if (path == moved)
            path = later.paths.last();
        else if (path.startsWith(moved + QLatin1Char('/')))
            path = later.paths.last() + path.mid(moved.size());
    }
    return path;
}

// An item the user renamed or moved is gone from its old place, unless the
// server changed something there or the user put something there again:
// one sent twice (under both names) is not. A move into another room is a
// copy on the server: the item comes back at its old place; so does one
// the user removed after renaming it, as any local removal of a synced item.
// So does a synced file or folder the user removed before making a new one
// at its name and renaming or moving that: only the bytes the removal took
// (or, in a folder, the server's) may be back, never the user's new ones.
std::string ConvergenceWorld::nothingComesBack() const
{
    const std::vector<QString> reached = reachedByServer();
    const Tree tree = localTree(Sums::Skipped);
    std::optional<Tree> sums;
    // The bytes the user wrote in this sync, which a removed synced item
    // brought back never holds.
    std::set<std::string> userWrote;
    for (const auto &[where, sum] : written_) {
        if (where.rfind("L ", 0) == 0)
            userWrote.insert(sum);
    }
    const auto removedEarlier = [&](const QString &from, size_t before) {
        if (!sums)
            sums = localTree();
        const auto removedThere = [&](const auto &holds) {
            return std::any_of(changedPaths_.begin(), changedPaths_.begin() + qsizetype(before),
                               [&](const Changed &earlier) {
                                   return earlier.local && earlier.removes &&
                                          isInside(from, earlier.paths.first()) && holds(earlier);
                               });
        };
        const auto found = sums->find(from.toStdString());
        if (found != sums->end())
            return removedThere(
                [&](const Changed &earlier) { return earlier.removedSums.count(found->second); });
        // A synced folder the user removed comes back as the server holds
        // it, while the new folder made at its name went on under its new
        // one: it holds what the removal took or what the server put there
        // since, none of what the user wrote.
        const std::string folder = from.toStdString() + "/";
        if (!sums->count(folder))
            return false;
        return removedThere([&](const Changed &earlier) {
            for (auto it = sums->upper_bound(folder);
                 it != sums->end() && it->first.rfind(folder, 0) == 0; ++it) {
                if (!isFolderEntry(it->first) && !earlier.removedSums.count(it->second) &&
                    userWrote.count(it->second))
                    return false;
            }
            return true;
        });
    };
    std::string back;
    for (size_t i = 0; i < changedPaths_.size(); ++i) {
        const Changed &change = changedPaths_[i];
        if (!change.local || !change.reshapes)
            continue;
        const QString &from = change.paths.first();
        const auto roomOf = [](const QString &path) {
            return path.section(QLatin1Char('/'), 0, 0);
        };
        if (roomOf(from) != roomOf(finalPlaceOf(change.paths.last(), i + 1)))
            continue;
        const auto refilled = [&](const Changed &later) {
            if (!later.local)
                return false;
            const qsizetype first = later.reshapes ? 1 : 0;
            for (qsizetype k = first; k < later.paths.size(); ++k) {
                if (related(later.paths[k], from))
                    return true;
            }
            return false;
        };
        const auto removed = [&](const Changed &later) {
            return later.local && later.removes &&
                   related(later.paths.first(), change.paths.last());
        };
        if (std::any_of(changedPaths_.begin() + qsizetype(i) + 1, changedPaths_.end(), refilled) ||
            std::any_of(changedPaths_.begin() + qsizetype(i) + 1, changedPaths_.end(), removed) ||
            std::any_of(reached.begin(), reached.end(),
                        [&](const QString &server) { return related(from, server); }))
            continue;
        if (exists(tree, from) && !removedEarlier(from, i))
            back += "\n  " + from.toStdString();
    }
    return back.empty() ? back
                        : "an item the user renamed or moved is back at its old place:" + back;
}

// A local removal is never sent: the removed file comes back where the
// server has it. A document that held the bytes a removal took and later
// holds those of a file the user made new elsewhere in this sync (at a path
// that nothing else of the sync named, on either side) is the removal sent
// as a rename onto an unrelated file, as when the new file got the inode the
// removal freed: the removed file is then only in the server's history.
std::string ConvergenceWorld::noRemovalSentAsRename() const
{
    static const std::string EmptySum = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
    const auto namedOnlyByWrites = [this](const QString &path) {
        return std::all_of(changedPaths_.begin(), changedPaths_.end(), [&](const Changed &change) {
            const bool write = change.local && !change.reshapes && !change.removes &&
                               change.paths.size() == 1 && change.paths.first() == path;
            return write ||
                   std::none_of(change.paths.begin(), change.paths.end(),
                                [&](const QString &named) { return related(named, path); });
        });
    };
    // The files the user made new, by their bytes.
    std::map<std::string, QString> madeNew;
    for (const Changed &change : changedPaths_) {
        if (!change.local || change.reshapes || change.removes || change.paths.size() != 1)
            continue;
        const QString &path = change.paths.first();
        const auto written = written_.find("L " + path.toStdString());
        if (written == written_.end() || written->second == EmptySum ||
            localBefore_.count(path.toStdString()) || !namedOnlyByWrites(path))
            continue;
        madeNew[written->second] = path;
    }
    if (madeNew.empty())
        return std::string();
    const std::vector<std::vector<std::string>> histories = serverRevisionHistories();
    std::string sent;
    for (const Changed &removal : changedPaths_) {
        if (!removal.local || !removal.removes)
            continue;
        const QString &removed = removal.paths.first();
        for (const std::vector<std::string> &history : histories) {
            const auto held = std::find_if(history.begin(), history.end(), [&](const auto &sum) {
                return sum != EmptySum && removal.removedSums.count(sum);
            });
            for (auto later = held; later != history.end(); ++later) {
                const auto made = madeNew.find(*later);
                if (made != madeNew.end() && !related(made->second, removed))
                    sent += "\n  " + removed.toStdString() + " -> " + made->second.toStdString();
            }
        }
    }
    return sent.empty() ? sent
                        : "a removed file's document went on as a new file of the user's:" + sent;
}

bool ConvergenceWorld::markedItemIsTheUsers(const QString &path) const
{
    const std::optional<quint64> inode = inodeAt(markedItemOf(path));
    return inode && (userInodes_.count(*inode) || conflictInodesBefore_.count(*inode) ||
                     localOnlyBefore_.count(*inode));
}

// The server renamed or moved the item at path onto a place where the user
// made or moved something in this sync: two items at one name, and the one
// that could take neither its new name nor its old one waits under a
// conflict name of its old one. The same when the server moved the item into
// a folder it made at the item's own name and the user made or moved
// something at that name: the folder cannot come, so neither can the item.
bool ConvergenceWorld::movedOntoTheUsers(const QString &path) const
{
    QSet<QString> places;
    for (const Changed &change : changedPaths_) {
        if (!change.local || change.removes)
            continue;
        places.insert(change.paths.last());
        if (change.swaps)
            places.insert(change.paths.first());
    }
    const bool movedOnto =
        std::any_of(changedPaths_.begin(), changedPaths_.end(), [&](const Changed &change) {
            if (change.local || !change.reshapes)
                return false;
            const QString &from = change.paths.first();
            const QString &to = change.paths.last();
            return (from == path && places.contains(to)) ||
                   (change.swaps && to == path && places.contains(from));
        });
    if (movedOnto || !places.contains(path))
        return movedOnto;
    // Where the server's renames and moves of this sync took the item.
    QString at = path;
    bool madeAtItsName = false;
    for (const Changed &change : changedPaths_) {
        if (change.local || change.swaps)
            continue;
        if (change.reshapes && change.paths.first() == at)
            at = change.paths.last();
        else if (!change.reshapes && !change.removes && change.paths.first() == path)
            madeAtItsName = at != path;
    }
    return madeAtItsName && at.startsWith(path + QLatin1Char('/'));
}

// Where the item at path was before the user renamed or moved folders above
// it in this sync: a conflict copy made there goes with its folder.
QString ConvergenceWorld::beforeTheUsersFolderMoves(const QString &path) const
{
    QString at = path;
    for (auto change = changedPaths_.rbegin(); change != changedPaths_.rend(); ++change) {
        if (!change->local || !change->reshapes || change->swaps)
            continue;
        const QString &to = change->paths.last();
        if (at.startsWith(to + QLatin1Char('/')))
            at = change->paths.first() + at.mid(to.size());
    }
    return at;
}

// The user removed the synced item at path and made one of the other kind
// (a folder when isFolder) at its name in this sync: the removal is not
// sent, the old item comes back, and the new one, in its way, is set aside.
bool ConvergenceWorld::replacedByAnotherKind(const QString &path, bool isFolder) const
{
    const bool wasFolder = ::isFolder(localBefore_, path);
    if (isFolder == wasFolder || !exists(localBefore_, path))
        return false;
    return std::any_of(changedPaths_.begin(), changedPaths_.end(), [&](const Changed &change) {
        return change.local && change.removes && change.paths.first() == path;
    });
}

// A conflict copy is made of the user's side of an item both sides changed:
// a file whose content the user changed, a new item at the name of the
// server's, or one the user renamed or moved. A new one whose item no server
// change of this sync reached (directly, through a folder above or below it,
// or through a local rename or move of something the server changed)
// displaced the user's version for nothing, unless it took the name of a
// synced item of the other kind the user removed; so did one made of an item the
// user did not make, change, rename or move in this sync (one the server
// only renamed or moved, or a folder the user only changed something in),
// unless the server moved it onto what the user made or moved.
std::string ConvergenceWorld::noConflictWithoutCause() const
{
    const std::vector<QString> reached = reachedByServer();
    std::string uncaused;
    std::string notTheUsers;
    for (const auto &[path, sum] : localTree(Sums::Skipped)) {
        const QString copy = QString::fromStdString(path);
        const QRegularExpressionMatch match = SyncRules::conflictCopyPattern().match(copy);
        if (!match.hasMatch())
            continue;
        const QString marked = markedItemOf(copy);
        if (const std::optional<quint64> inode = inodeAt(marked);
            inode && conflictInodesBefore_.count(*inode))
            continue;
        // Once for a folder copy, not for each item in it.
        if (marked != copy && !(isFolderEntry(path) && copy.chopped(1) == marked))
            continue;
        // The item's path: the copy's name without its conflict mark.
        const QString item =
            marked.left(match.capturedStart()) + match.captured(1).remove(QLatin1Char('/'));
        // The copy may have been made before the user moved a folder above it.
        const QString made = beforeTheUsersFolderMoves(item);
        if (!markedItemIsTheUsers(copy) && !movedOntoTheUsers(item) && !movedOntoTheUsers(made)) {
            notTheUsers += "\n  " + path;
            continue;
        }
        if (std::none_of(reached.begin(), reached.end(),
                         [&](const QString &server) {
                             return related(item, server) || related(made, server);
                         }) &&
            !replacedByAnotherKind(item, isFolderEntry(path)))
            uncaused += "\n  " + path;
    }
    std::string text;
    if (!uncaused.empty())
        text = "a conflict copy of an item the server did not change:" + uncaused;
    if (!notTheUsers.empty())
        text += (text.empty() ? "" : "\n") +
                std::string("a conflict copy of an item the user did not make, change, rename or "
                            "move:") +
                notTheUsers;
    return text;
}

// A conflict copy stays on disk, and so does all it holds: a file the user
// wrote in this sync may be there only when the copy is of a folder of the
// user's (one the user made, renamed or moved); one in a folder the user
// only wrote in is on the server.
std::string ConvergenceWorld::noNewFileLeftInAConflictCopy() const
{
    std::set<std::string> userWrote;
    for (const auto &[where, sum] : written_) {
        if (where.rfind("L ", 0) == 0 && sum != EmptySha1)
            userWrote.insert(sum);
    }
    std::set<std::string> onServer;
    for (const auto &[path, sum] : serverTree()) {
        if (!isFolderEntry(path))
            onServer.insert(sum);
    }
    std::string left;
    for (const auto &[path, sum] : localTree()) {
        const QString file = QString::fromStdString(path);
        if (isFolderEntry(path) || !isConflictCopy(path) || markedItemOf(file) == file ||
            !userWrote.count(sum) || onServer.count(sum) || markedItemIsTheUsers(file))
            continue;
        left += "\n  " + path;
    }
    return left.empty() ? left
                        : "a file the user wrote stays in a conflict copy of a folder that was "
                          "not the user's, and not on the server:" +
                              left;
}

// Local equals server, but for what stays on one side on purpose: conflict
// copies, empty local files (never uploaded) and new local folders that
// hold nothing else.
std::string ConvergenceWorld::convergence() const
{
    const Tree server = serverTree();
    Tree local = localTree();
    for (auto it = local.begin(); it != local.end();) {
        const bool kept =
            !server.count(it->first) &&
            (isConflictCopy(it->first) || (!isFolderEntry(it->first) && it->second == EmptySha1));
        it = kept ? local.erase(it) : std::next(it);
    }
    // A new local folder that holds nothing else stays local too.
    for (bool removed = true; removed;) {
        removed = false;
        for (auto it = local.begin(); it != local.end();) {
            const auto next = std::next(it);
            if (isFolderEntry(it->first) && !server.count(it->first) &&
                (next == local.end() || next->first.rfind(it->first, 0) != 0)) {
                it = local.erase(it);
                removed = true;
            } else {
                it = next;
            }
        }
    }
    std::ostringstream out;
    for (const auto &[path, sum] : server) {
        const auto found = local.find(path);
        if (found == local.end())
            out << "\n  only on the server: " << path;
        else if (found->second != sum)
            out << "\n  differs: " << path << " (disk " << found->second.substr(0, 8) << ", server "
                << sum.substr(0, 8) << ")";
    }
    for (const auto &[path, sum] : local) {
        if (!server.count(path))
            out << "\n  only on disk: " << path;
    }
    const std::string text = out.str();
    return text.empty() ? text : "disk and server differ:" + text;
}

// A local deletion stays local: the item comes back from the server, which
// the convergence check sees, and the engine never deletes on the server.
std::string ConvergenceWorld::nothingDeletedOnServer() const
{
    std::string deleted;
    for (const std::string &change : syncChanges_) {
        if (change.rfind("documents.destroy ", 0) == 0 || change.rfind("folders.destroy ", 0) == 0)
            deleted += "\n  " + change;
    }
    return deleted.empty() ? deleted : "the engine deleted on the server:" + deleted;
}

std::string ConvergenceWorld::nothingDuplicated() const
{
    int files = 0;
    for (const auto &[path, sum] : serverTree())
        files += int(!isFolderEntry(path));
    const int documents = serverDocumentCount();
    if (documents == files)
        return std::string();
    return "the server holds " + std::to_string(documents) + " documents for " +
           std::to_string(files) + " distinct paths";
}

// What the user wrote last to a path on disk is on the server (in some
// revision), or on disk (a conflict copy, an empty file never sent); it is
// in the trash only where the server removed a folder it lay in, or where
// it had reached the server and another device removed it there. What
// another device wrote is current on the server or on disk (a download,
// a conflict copy), unless it was on disk and the user wrote over it or
// removed it, or another device removed it on the server: the server's
// history alone does not count.
std::string ConvergenceWorld::nothingLost() const
{
    const std::set<std::string> history = serverRevisionSums();
    const std::set<std::string> trashed = trashSums();
    std::set<std::string> current;
    for (const auto &[path, sum] : serverTree()) {
        if (!isFolderEntry(path))
            current.insert(sum);
    }
    std::set<std::string> onDisk;
    for (const auto &[path, sum] : localTree()) {
        if (!isFolderEntry(path))
            onDisk.insert(sum);
    }
    std::string lost;
    for (const auto &[where, sum] : written_) {
        const QString path = QString::fromStdString(where.substr(2));
        if (where.rfind("L ", 0) == 0) {
            // The user's own later write or removal may take the version off
            // the disk under another name: the engine renamed the file, as
            // the server did, before the user wrote to it again.
            if (history.count(sum) || onDisk.count(sum) || displaced_.count(sum))
                continue;
            if (!trashed.count(sum))
                lost += "\n  " + where + " (" + sum + ")";
            else if (!removedOnServer_.count(sum) && !inTreeTheServerRemoved(path))
                lost += "\n  " + where + " (" + sum + ") only in the trash";
            continue;
        }
        // Another device's removal may take its own version away: the
        // engine's rename of a folder moves what the other device wrote
        // there out of the path it was written to, and a removal at the new
        // path takes it.
        if (current.count(sum) || onDisk.count(sum) || displaced_.count(sum) ||
            removedOnServer_.count(sum))
            continue;
        lost += "\n  " + where + " (" + sum + ")" +
                (history.count(sum) ? " only in the server's history" : "");
    }
    return lost.empty() ? lost : "a version written last is nowhere it may be:" + lost;
}

bool ConvergenceWorld::inTreeTheServerRemoved(QString path) const
{
    const QString placed = path;
    // Back to where the item stood when the sync began, the user's last
    // rename or move first. An item the user wrote after removing what
    // stood at its place is new from there on, and one the user moved into
    // another room is the server's copy there: what happened to the earlier
    // item at those places on the server is not what happens to it. So is
    // a file the user wrote while the queue ran where none stood: the
    // engine had moved the document away from there, as the server did.
    size_t madeAt = 0;
    for (auto it = changedPaths_.rbegin(); it != changedPaths_.rend(); ++it) {
        if (!it->local)
            continue;
        if (it->removes && isInside(path, it->paths.first()))
            break;
        if (it->writesAnew && it->paths.first() == path) {
            madeAt = size_t(std::distance(it, changedPaths_.rend()) - 1);
            break;
        }
        if (!it->reshapes)
            continue;
        const auto roomOf = [](const QString &p) { return p.section(QLatin1Char('/'), 0, 0); };
        if (isInside(path, it->paths.last()) &&
            roomOf(it->paths.first()) != roomOf(it->paths.last()))
            break;
        path = carried(path, it->paths.last(), it->paths.first(), it->swaps);
    }
    // Then on through the server's changes. A server move carries the item
    // only when the item is what stands at its place on the server: a
    // document the server moved to the place of an item new on disk (or of
    // a folder above it) is another one, and moving or removing that one
    // leaves the item where it is. Nor does a move the server made before a
    // file was written anew where its document stood carry that file.
    QString foreign;
    bool movedByServer = false;
    for (size_t index = 0; index < changedPaths_.size(); ++index) {
        const Changed &change = changedPaths_[index];
        if (change.local)
            continue;
        const QString &from = change.paths.first();
        if (change.removes) {
            if (!foreign.isEmpty() && isInside(from, foreign)) {
                if (from == foreign)
                    foreign.clear();
                continue;
            }
            if (path.startsWith(from + QLatin1Char('/')))
                return true;
            continue;
        }
        if (!change.reshapes)
            continue;
        const QString &to = change.paths.last();
        const bool atFrom = isInside(path, from);
        const bool atTo = change.swaps && isInside(path, to);
        const bool theirs = !foreign.isEmpty() &&
                            (isInside(from, foreign) || (change.swaps && isInside(to, foreign)));
        const bool itsDocument = index < madeAt && (path == from || (change.swaps && path == to));
        const bool ours = (atFrom || atTo) && !theirs && !itsDocument;
        if (ours) {
            movedByServer = true;
            path = carried(path, from, to, change.swaps);
        }
        if (!foreign.isEmpty())
            foreign = carried(foreign, from, to, change.swaps);
        if (!ours && change.swaps && (atFrom || atTo))
            foreign = atFrom ? from : to;
        else if (!ours && isInside(path, to))
            foreign = to;
        if (!foreign.isEmpty() && !isInside(path, foreign))
            foreign.clear();
    }
    if (movedByServer)
        return false;
    // The user's own rename or move took the item into the folder the server
    // removed: the local item lies in that folder's tree, which goes with
    // whatever lies there. The folder's local place: back through the
    // server's earlier renames and moves, then on through the user's.
    for (size_t k = 0; k < changedPaths_.size(); ++k) {
        if (changedPaths_[k].local || !changedPaths_[k].removes)
            continue;
        QString removed = changedPaths_[k].paths.first();
        for (size_t j = k; j-- > 0;) {
            const Changed &earlier = changedPaths_[j];
            if (!earlier.local && earlier.reshapes)
                removed =
                    carried(removed, earlier.paths.last(), earlier.paths.first(), earlier.swaps);
        }
        for (const Changed &change : changedPaths_) {
            if (change.local && change.reshapes)
                removed = carried(removed, change.paths.first(), change.paths.last(), change.swaps);
        }
        if (placed.startsWith(removed + QLatin1Char('/')))
            return true;
    }
    return false;
}

// Each file written or copied in this sync (on either side) is one
// document: no more server files hold its bytes than were made with them.
std::string ConvergenceWorld::nothingMadeTwice() const
{
    std::map<std::string, QStringList> holders;
    for (const auto &[path, sum] : serverTree()) {
        if (!isFolderEntry(path) && sum != EmptySha1 && made_.count(sum))
            holders[sum] << QString::fromStdString(path);
    }
    std::string doubled;
    for (const auto &[sum, paths] : holders) {
        if (paths.size() > made_.at(sum))
            doubled += "\n  " + paths.join(QStringLiteral(", ")).toStdString() + " (made " +
                       std::to_string(made_.at(sum)) + " times)";
    }
    return doubled.empty() ? doubled : "a document made once is on the server twice:" + doubled;
}

// Nothing the engine names with a dot (an item set aside for its rename, a
// download's partial file) stays once the passes are quiet; the scenarios
// never make such names themselves. A room's ".directory" (its icon for the
// file manager) is meant to stay.
std::string ConvergenceWorld::nothingHidden() const
{
    std::string hidden;
    QDirIterator it(rootPath(),
                    QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (it.fileName().startsWith(QLatin1Char('.')) &&
            it.fileName() != QLatin1String(".directory"))
            hidden += "\n  " + QDir(rootPath()).relativeFilePath(path).toStdString();
    }
    return hidden.empty() ? hidden : "left under a hidden name:" + hidden;
}

std::string ConvergenceWorld::logExcerpt() const
{
    // Without the time stamp, each line once, the last ones.
    QStringList picked;
    for (const QString &line : logText().split(QLatin1Char('\n'))) {
        const QString text = line.section(QStringLiteral(": "), 1);
        if ((text.contains(QLatin1String("error"), Qt::CaseInsensitive) ||
             text.contains(QLatin1String("conflict"), Qt::CaseInsensitive)) &&
            !picked.contains(text))
            picked << text;
    }
    return picked.mid(std::max<qsizetype>(0, picked.size() - 30))
        .join(QLatin1Char('\n'))
        .toStdString();
}
