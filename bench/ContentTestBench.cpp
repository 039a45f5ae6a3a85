// The build's content test over an account of 20,000 unchanged files (20
// folders of 1,000 files of 8 KiB, last written an hour ago), as the pass
// after the periodic rescan runs it: every file's state asked of the disk
// afresh (the rescan's refresh) and the build's collection over the known
// content, the listed content and the local tree, which must find nothing.
// Rounds, each timed alone:
// - "first": the first collection after the known content was read from a
//   content file that holds no stamps of the local copies (an older
//   program's, or records fresh from transfers);
// - "steady": a later collection in the same run;
// - "restarted": a collection after the known content was written to the
//   content file and read back, as after a restart;
// - "upgraded": the same from a content file whose stamps hold no change
//   time (an older program's), and "upgraded_steady" the collection after
//   it.
// "ms" is the round's time, "read_MiB" the bytes the process read meanwhile
// (/proc/self/io "rchar"): files read for their checksums.
#include "core/base/VPath.h"
#include "core/fs/FileUtils.h"
#include "core/model/AccountContent.h"
#include "core/model/File.h"
#include "core/model/FileDatabase.h"
#include "core/model/Folder.h"
#include "core/model/LocalFile.h"
#include "core/model/Room.h"
#include "sync/queue/ChangeCollector.h"
#include "sync/queue/ChangeLists.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

constexpr int FolderCount = 20;
constexpr int FilesPerFolder = 1000;
constexpr int FileCount = FolderCount * FilesPerFolder;
constexpr int FileBytes = 8 * 1024;

bool &aRoundFailed()
{
    static bool failed = false;
    return failed;
}

double readMiB()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return 0.0;
    for (const QByteArray &line : io.readAll().split('\n')) {
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toDouble() / (1024.0 * 1024.0);
    }
    return 0.0;
}

QByteArray contentOf(int index)
{
    QByteArray bytes = QByteArray::number(index).rightJustified(FileBytes, '.');
    return bytes;
}

void writeOld(const QString &path, const QByteArray &bytes, qint64 secondsAgo)
{
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
    out.close();
    timespec times[2]{};
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= secondsAgo;
    times[1] = times[0];
    if (::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) != 0)
        throw std::runtime_error("cannot date " + path.toStdString());
}

// The account as a finished pass leaves it: the files on disk, the known
// and listed contents alike, and the local tree linked to the known one.
struct SyncedAccount
{
    QTemporaryDir dir;
    AccountContent known;
    AccountContent listed;
    LocalFilePtr root;

    SyncedAccount()
    {
        if (!dir.isValid())
            throw std::runtime_error("no temporary folder");
        const QString roomPath = VPath::join(dir.path(), QStringLiteral("Files"));
        QDir().mkpath(roomPath);
        AccountContent written;
        const RoomPtr room = Room::create();
        room->setId(QStringLiteral("room"));
        room->setName(QStringLiteral("Files"));
        written.addRoom(room);
        for (int f = 0; f < FolderCount; ++f) {
            const QString name = QStringLiteral("folder %1").arg(f);
            QDir().mkpath(VPath::join(roomPath, name));
            const FolderPtr folder = Folder::create();
            folder->setId(QString::number(900000 + f));
            folder->setName(name);
            room->rootFolder()->addFolder(folder);
            for (int d = 0; d < FilesPerFolder; ++d) {
                const int index = f * FilesPerFolder + d;
                const QByteArray bytes = contentOf(index);
                const QString fileName = QStringLiteral("file %1.txt").arg(index);
                const QString path = VPath::join(VPath::join(roomPath, name), fileName);
                writeOld(path, bytes, 3600);
                const FilePtr file = File::create();
                file->setDocumentId(QString::number(1000000 + index));
                file->setId(index + 1);
                file->setFilename(fileName);
                file->setSize(bytes.size());
                file->setChecksum(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1));
                file->setDate(QFileInfo(path).lastModified().toUTC().toString(Qt::ISODate));
                folder->addFile(file);
            }
        }
        reload(written, known);
        reload(written, listed);
        root = LocalFile::create();
        root->setName(dir.path());
        link(root, known.rooms().first());
    }

    // The content through the content file, as a start reads it.
    void reload(const AccountContent &from, AccountContent &into)
    {
        FileDatabase database(nullptr);
        database.setPath(contentPath());
        into.clear();
        if (!database.write(from) || !database.readAccount(into))
            throw std::runtime_error("the content file did not read back");
    }

    static void link(const LocalFilePtr &root, const RoomPtr &room)
    {
        const LocalFilePtr roomItem = LocalFile::create();
        roomItem->setName(room->name());
        root->addChild(roomItem);
        roomItem->setRoom(room);
        for (const FolderPtr &folder : room->rootFolder()->subFolders()) {
            const LocalFilePtr folderItem = LocalFile::create();
            folderItem->setName(folder->name());
            roomItem->addChild(folderItem);
            folderItem->setFolder(folder);
            for (const FilePtr &file : folder->files()) {
                const LocalFilePtr fileItem = LocalFile::create();
                fileItem->setName(file->filename());
                folderItem->addChild(fileItem);
                fileItem->setFile(file);
            }
        }
    }

    // The known content written and read back, the tree linked to it anew;
    // without change times in the stamps, as an older program wrote them.
    void restart(bool withoutChangeTimes = false)
    {
        AccountContent read;
        reload(known, read);
        if (withoutChangeTimes)
            dropChangeTimes();
        known.clear();
        FileDatabase database(nullptr);
        database.setPath(contentPath());
        if (!database.readAccount(known))
            throw std::runtime_error("the content file did not read back");
        root = LocalFile::create();
        root->setName(dir.path());
        link(root, known.rooms().first());
    }

    QString contentPath() const { return VPath::join(dir.path(), QStringLiteral("content.xml")); }

    void dropChangeTimes() const
    {
        QFile file(contentPath());
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error("cannot read the content file");
        QByteArray bytes = file.readAll();
        file.close();
        const QByteArray name = " local_ctime_ns=\"";
        if (!bytes.contains(name) && !bytes.contains(" local_inode=\""))
            throw std::runtime_error("the content file holds no stamps");
        for (qsizetype at = bytes.indexOf(name); at >= 0; at = bytes.indexOf(name, at))
            bytes.remove(at, bytes.indexOf('"', at + name.size()) + 1 - at);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(bytes) != bytes.size())
            throw std::runtime_error("cannot write the content file");
    }
};

// One rescan's refresh and one collection; false when it found a change.
bool refreshAndCollect(SyncedAccount &account, FileUtils &files)
{
    account.root->refreshTree();
    ChangeLists lists;
    const QList<LocalFilePtr> setAside;
    ChangeCollector collector({&account.known, &account.listed, account.root}, setAside, files,
                              nullptr, lists);
    collector.collect();
    return lists.isEmpty();
}

void BM_ContentTest(benchmark::State &state)
{
    std::unique_ptr<SyncedAccount> account;
    try {
        account = std::make_unique<SyncedAccount>();
    } catch (const std::exception &error) {
        std::fprintf(stderr, "round failed: %s\n", error.what());
        aRoundFailed() = true;
        state.SkipWithError(error.what());
        return;
    }
    const std::shared_ptr<FileUtils> files = FileUtils::create(nullptr);
    const auto round = [&](const char *name) {
        const double readBefore = readMiB();
        QElapsedTimer clock;
        clock.start();
        const bool unchanged = refreshAndCollect(*account, *files);
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        state.counters[std::string(name) + "_ms"] = ms;
        state.counters[std::string(name) + "_read_MiB"] = readMiB() - readBefore;
        if (!unchanged) {
            std::fprintf(stderr, "round failed: the %s collection found a change\n", name);
            aRoundFailed() = true;
            state.SkipWithError("a change was found");
        }
        return ms;
    };
    for (auto _ : state) {
        const double first = round("first");
        round("steady");
        round("steady2");
        account->restart();
        round("restarted");
        account->restart(true);
        round("upgraded");
        round("upgraded_steady");
        state.SetIterationTime(first / 1000.0);
    }
    state.counters["files"] = FileCount;
}

BENCHMARK(BM_ContentTest)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (aRoundFailed()) {
        std::fprintf(stderr, "a round failed: the figures above are not whole\n");
        return 1;
    }
    return 0;
}
