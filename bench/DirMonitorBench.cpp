// The directory monitor under load: 20,000 files made as fast as possible
// in 200 new folders of a watched root (time from the last write to the
// last callback), and the time to start watching a tree of 10,000 folders.

#include "core/monitor/IDirMonitor.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int BurstFolders = 200;
constexpr int FilesPerFolder = 100;

struct Tally
{
    std::mutex mutex;
    std::condition_variable changed;
    QSet<QString> added;
    int errorCode = 0;
    Clock::time_point lastCallback;

    static void onAdded(const QString &path, void *user)
    {
        auto *self = static_cast<Tally *>(user);
        {
            const std::lock_guard lock(self->mutex);
            self->added.insert(path);
            self->lastCallback = Clock::now();
        }
        self->changed.notify_all();
    }
    static void ignore(const QString &, void *) {}
    static void ignoreRename(const QString &, const QString &, void *) {}
    static void onError(int code, void *user)
    {
        auto *self = static_cast<Tally *>(user);
        {
            const std::lock_guard lock(self->mutex);
            self->errorCode = code;
            self->lastCallback = Clock::now();
        }
        self->changed.notify_all();
    }
};

std::unique_ptr<IDirMonitor> watch(const QString &root, Tally &tally)
{
    return IDirMonitor::create(root, &tally, &Tally::onAdded, &Tally::ignore, &Tally::ignore,
                               &Tally::ignoreRename, &Tally::onError);
}

void makeFile(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, "x", 1) != 1)
        qFatal("cannot write %s", path.constData());
    ::close(fd);
}

int countFilesOnDisk(const QString &root)
{
    int files = 0;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++files;
    }
    return files;
}

void BM_BurstOfNewFiles(benchmark::State &state)
{
    int overflows = 0;
    for (auto _ : state) {
        QTemporaryDir dir;
        const QString root = dir.path();
        Tally tally;
        const auto monitor = watch(root, tally);

        QSet<QString> expected;
        for (int d = 0; d < BurstFolders; ++d) {
            const QString folder = QStringLiteral("%1/folder%2").arg(root).arg(d);
            ::mkdir(QFile::encodeName(folder).constData(), 0755);
            expected.insert(folder);
            for (int f = 0; f < FilesPerFolder; ++f) {
                const QString file = QStringLiteral("%1/file%2").arg(folder).arg(f);
                makeFile(QFile::encodeName(file));
                expected.insert(file);
            }
        }
        const Clock::time_point lastWrite = Clock::now();

        std::unique_lock lock(tally.mutex);
        const bool done = tally.changed.wait_for(lock, std::chrono::minutes(2), [&] {
            return tally.errorCode != 0 || tally.added.contains(expected);
        });
        if (!done)
            state.SkipWithError("not every file was reported and no error was raised");
        if (tally.errorCode == IDirMonitor::ErrorQueueOverflow) {
            ++overflows;
            // The engine's answer to an overflow is a rescan; it must find everything.
            if (countFilesOnDisk(root) != BurstFolders * FilesPerFolder)
                state.SkipWithError("the rescan after the overflow missed files");
        } else if (tally.errorCode != 0) {
            state.SkipWithError("unexpected monitor error");
        }
        const double seconds =
            std::chrono::duration<double>(tally.lastCallback - lastWrite).count();
        state.SetIterationTime(std::max(seconds, 0.0));
        lock.unlock();
    }
    state.counters["overflows"] = overflows;
    state.counters["files"] = BurstFolders * FilesPerFolder;
}

class Tree
{
public:
    Tree()
    {
        for (int a = 0; a < 100; ++a) {
            for (int b = 0; b < 100; ++b)
                QDir().mkpath(QStringLiteral("%1/a%2/b%3").arg(dir_.path()).arg(a).arg(b));
        }
    }
    QString root() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
};

void BM_StartWatching10000Folders(benchmark::State &state)
{
    static const Tree tree; // 100 folders of 100 folders, plus the first level
    for (auto _ : state) {
        Tally tally;
        const auto start = Clock::now();
        const auto monitor = watch(tree.root(), tally);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        if (tally.errorCode != 0)
            state.SkipWithError("the watch did not start");
    }
}

BENCHMARK(BM_BurstOfNewFiles)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StartWatching10000Folders)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

} // namespace

BENCHMARK_MAIN();
