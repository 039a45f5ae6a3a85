#include "tests/sync/convergence/ConvergenceWorld.h"

#include "core/base/SyncRules.h"
#include "core/base/VPath.h"
#include "core/fs/FreedesktopTrash.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <iterator>
#include <set>
#include <sstream>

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
} // namespace

bool ConvergenceWorld::open()
{
    QDir(FreedesktopTrash::homeTrash()).removeRecursively();
    SetUp();
    return !HasFatalFailure();
}

void ConvergenceWorld::close()
{
    const QString contentFile = contentFilePath();
    TearDown();
    QFile::remove(contentFile);
}

void ConvergenceWorld::restart()
{
    restartEngine();
    started_ = false;
}

bool ConvergenceWorld::apply(const ScenarioStep &step)
{
    if (step.kind == StepKind::Sync)
        return true;
    if (step.kind == StepKind::Fault) {
        armFault(step);
        return true;
    }
    if (!applyChange(step))
        return false;
    notePresent(step);
    return true;
}

bool ConvergenceWorld::applyChange(const ScenarioStep &step)
{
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
    case StepKind::Remove:
        if (!exists(tree, step.path) || parent.isEmpty())
            return false;
        side.remove(step.path);
        return true;
    case StepKind::Copy:
    case StepKind::CopyWithIds:
        if (!isFile(tree, step.path) || !isFolder(tree, parentOf(step.target)) ||
            exists(tree, step.target))
            return false;
        side.copy(step.path, step.target, step.kind == StepKind::CopyWithIds);
        return true;
    case StepKind::Fault:
    case StepKind::Sync:
        break;
    }
    return false;
}

// Records what each side wrote last, so that a sync can check that the
// version survives somewhere.
void ConvergenceWorld::notePresent(const ScenarioStep &step)
{
    const bool isLocal = step.side == StepSide::Local;
    const auto forget = [this, &step](const QString &path) {
        const std::string key = keyOf(step, path);
        for (auto it = written_.lower_bound(key); it != written_.end();) {
            if (it->first != key && it->first.rfind(key + "/", 0) != 0)
                break;
            it = written_.erase(it);
        }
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
    switch (step.kind) {
    case StepKind::Write:
    case StepKind::Append:
        remember(step.path);
        break;
    case StepKind::Copy:
    case StepKind::CopyWithIds:
        remember(step.target);
        break;
    case StepKind::Remove:
        forget(step.path);
        break;
    case StepKind::Rename:
    case StepKind::Move: {
        const QString to = step.kind == StepKind::Rename
                               ? VPath::join(parentOf(step.path), step.target)
                               : VPath::join(step.target, VPath::fileName(step.path));
        const std::string from = keyOf(step, step.path);
        std::map<std::string, std::string> moved;
        for (auto it = written_.lower_bound(from); it != written_.end();) {
            if (it->first != from && it->first.rfind(from + "/", 0) != 0)
                break;
            moved[keyOf(step, to) + it->first.substr(from.size())] = it->second;
            it = written_.erase(it);
        }
        written_.insert(moved.begin(), moved.end());
        break;
    }
    default:
        break;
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

bool ConvergenceWorld::pass(std::vector<std::string> &changes)
{
    clearRequests();
    if (!started_) {
        startEngine();
        started_ = true;
    } else {
        timers().rescanIn.storeRelease(0);
    }
    timers().syncIn.storeRelease(0);
    tick();
    bool faulted = false;
    changes.clear();
    for (const webservice::RecordedRequest &request : control().requests()) {
        if (isChangeRequest(request))
            changes.push_back(request.route + " " + request.request.path);
        faulted = faulted || !request.fault.empty() || request.dropped || request.status >= 500;
    }
    syncChanges_.insert(syncChanges_.end(), changes.begin(), changes.end());
    return changes.empty() && !faulted;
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
    std::string failure = settle();
    if (failure.empty())
        failure = convergence();
    if (failure.empty()) {
        if (const auto known = knownEqualsServer(); !known)
            failure = std::string("the synced state differs from the server:") + known.message();
    }
    if (failure.empty()) {
        if (const auto saved = savedEqualsKnown(); !saved)
            failure =
                std::string("the content file differs from the synced state:") + saved.message();
    }
    if (failure.empty())
        failure = nothingDeletedOnServer();
    if (failure.empty())
        failure = nothingDuplicated();
    if (failure.empty())
        failure = nothingLost();
    if (failure.empty()) {
        std::vector<std::string> changes;
        pass(changes);
        if (!changes.empty()) {
            failure = "a further pass made change requests:";
            for (const std::string &change : changes)
                failure += "\n  " + change;
        }
    }
    written_.clear();
    return failure;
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

std::string ConvergenceWorld::nothingLost() const
{
    std::set<std::string> present = serverRevisionSums();
    for (const auto &[path, sum] : localTree())
        present.insert(sum);
    for (const std::string &sum : trashSums())
        present.insert(sum);
    std::string lost;
    for (const auto &[where, sum] : written_) {
        if (!present.count(sum))
            lost += "\n  " + where + " (" + sum + ")";
    }
    return lost.empty() ? lost : "a version written last is nowhere:" + lost;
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
