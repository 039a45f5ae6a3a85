// The engine's local rescan of an account of 100,000 files (100 folders of
// 1,000) whose synced state is in the content file: the time to read the
// content file, the rescan's files per second (goal: at least 20,000), and
// the resident memory of the process holding the engine with that account
// (goal: at most 150 MB, now and at its peak; the double of the harness is
// in the process too). The account is built first and its memory given
// back, and the peak counted from there: the figures are the engine's
// process, not the benchmark's building.
#include "bench/SyncBenchSupport.h"
#include "core/base/VPath.h"
#include "core/fs/AlternateStream.h"
#include "core/model/AccountContent.h"
#include "core/model/File.h"
#include "core/model/FileDatabase.h"
#include "core/model/Folder.h"
#include "core/model/Room.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <malloc.h>
#include <stdexcept>

namespace {

constexpr int FolderCount = 100;
constexpr int FilesPerFolder = 1000;
constexpr int FileCount = FolderCount * FilesPerFolder;

// A line of /proc/self/status in MiB: "VmRSS:" now, "VmHWM:" at the peak.
double statusMiB(const QByteArray &key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0.0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0.0;
}

double residentMiB()
{
    return statusMiB("VmRSS:");
}

// Gives freed heap back and starts counting the peak afresh.
void resetPeak()
{
    ::malloc_trim(0);
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

QString writeFile(const QString &path, const QByteArray &bytes)
{
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
    return path;
}

// The synced account as a finished sync leaves it: the files on disk with
// their id attributes, and the content file.
void buildSyncedAccount(BenchAccount &account)
{
    const QString roomPath = VPath::join(account.rootPath(), QStringLiteral("Files"));
    QDir().mkpath(roomPath);
    const QString roomId = QString::fromStdString(account.filesRoomId());
    writeAlternateStream(roomPath, StreamName::RoomId, roomId);
    AccountContent known;
    const RoomPtr room = Room::create();
    room->setId(roomId);
    room->setName(QStringLiteral("Files"));
    room->setService(QStringLiteral("files"));
    known.addRoom(room);
    for (int f = 0; f < FolderCount; ++f) {
        const QString name = QStringLiteral("folder %1").arg(f);
        const QString folderPath = VPath::join(roomPath, name);
        QDir().mkpath(folderPath);
        const FolderPtr folder = Folder::create();
        folder->setId(QStringLiteral("%1").arg(900000 + f));
        folder->setName(name);
        room->rootFolder()->addFolder(folder);
        writeAlternateStream(folderPath, StreamName::FolderId, folder->id());
        for (int d = 0; d < FilesPerFolder; ++d) {
            const int index = f * FilesPerFolder + d;
            const QByteArray bytes = QByteArray::number(index);
            const QString path =
                writeFile(VPath::join(folderPath, QStringLiteral("file %1.txt").arg(index)), bytes);
            const FilePtr file = File::create();
            file->setDocumentId(QString::number(1000000 + index));
            file->setId(index + 1);
            file->setFilename(QFileInfo(path).fileName());
            file->setSize(bytes.size());
            file->setChecksum(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1));
            file->setDate(QFileInfo(path).lastModified().toUTC().toString(Qt::ISODate));
            folder->addFile(file);
            writeAlternateStream(path, StreamName::DocumentId, file->documentId());
        }
    }
    FileDatabase database(nullptr);
    database.setPath(account.contentFilePath());
    if (!database.write(known))
        throw std::runtime_error("cannot write the content file");
}

void BM_Rescan(benchmark::State &state)
{
    BenchAccount account;
    if (!account.isReady())
        throw std::runtime_error("the harness did not start");
    buildSyncedAccount(account);
    resetPeak();
    const double baseMiB = residentMiB();
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        account.startEngine();
        const double loadSeconds = double(clock.nsecsElapsed()) / 1e9;
        const double loadedMiB = residentMiB();
        clock.restart();
        account.engine().rescanLocalTree();
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        state.counters["start_s"] = loadSeconds;
        state.counters["files_per_s"] = FileCount / seconds;
        state.counters["rss_before_MiB"] = baseMiB;
        state.counters["rss_loaded_MiB"] = loadedMiB;
        state.counters["rss_MiB"] = residentMiB();
        state.counters["peak_rss_MiB"] = statusMiB("VmHWM:");
    }
}

BENCHMARK(BM_Rescan)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    return runSyncBenchmarks(argc, argv);
}
