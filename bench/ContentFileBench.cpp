// The content file of a 100,000-file account (1,000 folders of 100 files in
// 10 rooms, with ids, names, dates, sizes and digests as a real account has
// them): time to write it beside one write and one fsync of the same bytes,
// time to read it back beside one read of the same bytes, and the memory
// the model read from it takes per file. The sync queue saves this file
// after every operation; the engine reads it once at start, in a fresh
// process: BM_ContentFileReadFreshProcess times the read in a new process
// each round (this program started again to read the file once), beside
// BM_ContentFileRead in this warm one. Both also report the page faults
// of a read, and the fresh read its processor time ("read_cpu_ms"), which
// a loaded machine shakes far less than the wall clock.
#include "core/model/AccountContent.h"
#include "core/model/ContentFileSerializer.h"
#include "core/model/File.h"
#include "core/model/FileDatabase.h"
#include "core/model/Folder.h"
#include "core/model/Room.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// The argument that makes this program read the file given after it once
// and print the nanoseconds the read took.
constexpr const char *ReadOnceArgument = "--read-content-file-once";

constexpr int Rooms = 10;
constexpr int FoldersPerRoom = 100;
constexpr int FilesPerFolder = 100;

const QStringList NameForms = {
    QStringLiteral("IMG_%1.JPG"),  QStringLiteral("Quarterly report %1 (final).docx"),
    QStringLiteral("scan-%1.pdf"), QStringLiteral("Notes %1.md"),
    QStringLiteral("DSC%1.NEF"),   QStringLiteral("budget_%1_v2.xlsx"),
};

void fillAccount(AccountContent &content)
{
    int fileNumber = 0;
    for (int r = 0; r < Rooms; ++r) {
        const RoomPtr room = Room::create();
        room->setId(QStringLiteral("room-%1").arg(r));
        room->setName(QStringLiteral("Room %1").arg(r));
        room->setRevision(1000 + r);
        room->setService(QStringLiteral("service"));
        content.addRoom(room);
        for (int f = 0; f < FoldersPerRoom; ++f) {
            const FolderPtr folder = Folder::create();
            folder->setId(QStringLiteral("folder-%1-%2").arg(r).arg(f));
            folder->setName(QStringLiteral("Folder %1").arg(f));
            room->rootFolder()->addFolder(folder);
            for (int i = 0; i < FilesPerFolder; ++i, ++fileNumber) {
                const FilePtr file = File::create();
                file->setDocumentId(QString::number(2300000 + fileNumber * 7));
                file->setId(5000000 + fileNumber);
                file->setFilename(
                    NameForms.at(fileNumber % NameForms.size()).arg(10000 + fileNumber));
                file->setChecksum(QCryptographicHash::hash(QByteArray::number(fileNumber),
                                                           QCryptographicHash::Sha1));
                file->setSize(1000 + qint64(fileNumber) * 7919 % 50000000);
                // Every file its own second, over a few years.
                file->setDate(
                    QDateTime::fromSecsSinceEpoch(1600000000 + qint64(fileNumber) * 997, Qt::UTC)
                        .toString(Qt::ISODate));
                file->setRevision(1 + fileNumber % 5);
                folder->addFile(file);
            }
        }
    }
}

struct Fixture
{
    Fixture()
    {
        fillAccount(content);
        db.setPath(dir.path() + QStringLiteral("/host_1.xml"));
        db.write(content);
        bytes = ContentFileSerializer::serialize(content);
    }
    QTemporaryDir dir;
    AccountContent content;
    FileDatabase db{nullptr};
    QByteArray bytes;
};

Fixture &fixture()
{
    static Fixture instance;
    return instance;
}

// What a read costs its thread: processor time and the page faults taken,
// both far less shaken by other load on the machine than the wall clock.
struct ThreadCost
{
    static ThreadCost now()
    {
        rusage usage{};
        getrusage(RUSAGE_THREAD, &usage);
        const auto micros = [](const timeval &time) {
            return qint64(time.tv_sec) * 1000000 + time.tv_usec;
        };
        return {micros(usage.ru_utime) + micros(usage.ru_stime), usage.ru_minflt};
    }
    qint64 cpuMicros;
    long faults;
};

void BM_ContentFileWrite(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state) {
        if (!f.db.write(f.content))
            state.SkipWithError("write failed");
    }
    state.SetBytesProcessed(state.iterations() * f.bytes.size());
    state.counters["files"] = Rooms * FoldersPerRoom * FilesPerFolder;
    state.counters["file_bytes"] = double(f.bytes.size());
}

void BM_ContentFileRead(benchmark::State &state)
{
    Fixture &f = fixture();
    long faults = 0;
    for (auto _ : state) {
        AccountContent loaded;
        const ThreadCost before = ThreadCost::now();
        if (!f.db.readAccount(loaded))
            state.SkipWithError("read failed");
        faults += ThreadCost::now().faults - before.faults;
        benchmark::DoNotOptimize(loaded.rooms().size());
    }
    state.SetBytesProcessed(state.iterations() * f.bytes.size());
    state.counters["page_faults"] = double(faults) / double(state.iterations());
}

// One read in a process that has read nothing before: its heap and the
// pages it touches are all new, as at the engine's start.
void BM_ContentFileReadFreshProcess(benchmark::State &state)
{
    Fixture &f = fixture();
    double cpuMicros = 0;
    double faults = 0;
    for (auto _ : state) {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(),
                    {QString::fromLatin1(ReadOnceArgument), f.db.path()});
        QList<QByteArray> figures;
        if (child.waitForFinished(-1) && child.exitCode() == 0)
            figures = child.readAllStandardOutput().simplified().split(' ');
        bool read = figures.size() == 3;
        const qint64 nanoseconds = read ? figures.at(0).toLongLong(&read) : 0;
        if (!read) {
            state.SkipWithError("the fresh process did not read the file");
            return;
        }
        cpuMicros += figures.at(1).toDouble();
        faults += figures.at(2).toDouble();
        state.SetIterationTime(double(nanoseconds) / 1e9);
    }
    state.SetBytesProcessed(state.iterations() * f.bytes.size());
    state.counters["read_cpu_ms"] = cpuMicros / 1000.0 / double(state.iterations());
    state.counters["page_faults"] = faults / double(state.iterations());
}

int readOnce(const char *path)
{
    FileDatabase db(nullptr);
    db.setPath(QString::fromLocal8Bit(path));
    AccountContent loaded;
    QElapsedTimer clock;
    const ThreadCost before = ThreadCost::now();
    clock.start();
    const bool read = db.readAccount(loaded);
    const qint64 nanoseconds = clock.nsecsElapsed();
    const ThreadCost after = ThreadCost::now();
    if (!read || loaded.rooms().size() != Rooms)
        return 1;
    std::printf("%lld %lld %ld\n", static_cast<long long>(nanoseconds),
                static_cast<long long>(after.cpuMicros - before.cpuMicros),
                after.faults - before.faults);
    return 0;
}

// The same file through the general XML reader, as it was read before the
// direct reader: the rooms by hand, their content by readContent.
void BM_ContentFileReadGeneral(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state) {
        AccountContent loaded;
        QFile file(f.db.path());
        file.open(QIODevice::ReadOnly);
        QXmlStreamReader reader(&file);
        bool read = reader.readNextStartElement() && reader.name() == QLatin1String("account");
        while (read && reader.readNextStartElement()) {
            const QXmlStreamAttributes attributes = reader.attributes();
            const RoomPtr room = Room::create();
            room->setId(attributes.value(QLatin1String("id")).toString());
            room->setName(attributes.value(QLatin1String("name")).toString());
            room->setRevision(attributes.value(QLatin1String("revision")).toLongLong());
            room->setService(attributes.value(QLatin1String("service")).toString());
            loaded.addRoom(room);
            read = f.db.readContent(reader, room->rootFolder());
        }
        if (!read || reader.hasError() || loaded.rooms().size() != Rooms)
            state.SkipWithError("read failed");
    }
    state.SetBytesProcessed(state.iterations() * f.bytes.size());
}

// The floor of a read: the same bytes, opened and read whole.
void BM_RawRead(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state) {
        QFile file(f.db.path());
        if (!file.open(QIODevice::ReadOnly) || file.readAll().size() != f.bytes.size())
            state.SkipWithError("raw read failed");
    }
    state.SetBytesProcessed(state.iterations() * f.bytes.size());
}

size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// What the model read from the file holds in the heap, per file.
void BM_ModelMemory(benchmark::State &state)
{
    Fixture &f = fixture();
    size_t bytes = 0;
    for (auto _ : state) {
        const size_t before = heapInUse();
        auto loaded = std::make_unique<AccountContent>();
        if (!f.db.readAccount(*loaded))
            state.SkipWithError("read failed");
        bytes = heapInUse() - before;
        state.PauseTiming();
        loaded.reset();
        state.ResumeTiming();
    }
    const double files = Rooms * FoldersPerRoom * FilesPerFolder;
    state.counters["bytes_per_file"] = double(bytes) / files;
    state.counters["model_MiB"] = double(bytes) / (1024.0 * 1024.0);
}

// The document alone, without the disk.
void BM_ContentFileSerialize(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(ContentFileSerializer::serialize(f.content).size());
    state.SetBytesProcessed(state.iterations() * f.bytes.size());
}

// The floor: the same bytes, one write(2) and one fsync(2).
void BM_RawWriteAndFsync(benchmark::State &state)
{
    Fixture &f = fixture();
    const QByteArray path = QFile::encodeName(f.dir.path() + QStringLiteral("/raw.bin"));
    for (auto _ : state) {
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const ssize_t written = ::write(fd, f.bytes.constData(), size_t(f.bytes.size()));
        if (written != f.bytes.size() || ::fsync(fd) != 0)
            state.SkipWithError("raw write failed");
        ::close(fd);
    }
    state.SetBytesProcessed(state.iterations() * f.bytes.size());
}

} // namespace

BENCHMARK(BM_ContentFileWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ContentFileRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ContentFileReadFreshProcess)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);
BENCHMARK(BM_ContentFileReadGeneral)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ModelMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ContentFileSerialize)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawWriteAndFsync)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], ReadOnceArgument) == 0)
        return readOnce(argv[2]);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
