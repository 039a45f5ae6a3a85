// The content file of a 100,000-file account (1,000 folders of 100 files in
// 10 rooms): time to write it, time to read it back, and, for scale, the
// time to write the same number of bytes with one write and one fsync. The
// sync queue saves this file after every operation.
#include "core/model/AccountContent.h"
#include "core/model/ContentFileSerializer.h"
#include "core/model/File.h"
#include "core/model/FileDatabase.h"
#include "core/model/Folder.h"
#include "core/model/Room.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int Rooms = 10;
constexpr int FoldersPerRoom = 100;
constexpr int FilesPerFolder = 100;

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
                file->setDocumentId(QStringLiteral("doc-%1").arg(fileNumber));
                file->setId(5000000 + fileNumber);
                file->setFilename(QStringLiteral("IMG_%1.jpg").arg(fileNumber));
                file->setChecksum(QCryptographicHash::hash(QByteArray::number(fileNumber),
                                                           QCryptographicHash::Sha1));
                file->setSize(1000 + fileNumber);
                file->setDate(QStringLiteral("2024-03-01T10:20:30Z"));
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
    for (auto _ : state) {
        AccountContent loaded;
        if (!f.db.readAccount(loaded))
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(loaded.rooms().size());
    }
    state.SetBytesProcessed(state.iterations() * f.bytes.size());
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
BENCHMARK(BM_ContentFileSerialize)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawWriteAndFsync)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
