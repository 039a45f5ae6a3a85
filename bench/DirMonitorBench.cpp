// The directory monitor under load: 20,000 files made as fast as possible
// in 200 new folders of a watched root (time from the last write to the
// last callback), and the time to start watching a tree of 10,000 folders.

#include "core/monitor/IDirMonitor.h"

#include <QDir>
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

// What the monitor reported. The waiting side is woken only once all it
// waits for has come (or an error), so that it never holds the lock while
// the monitor's thread wants it for the next report.
struct Tally
{
    std::mutex mutex;
    std::condition_variable changed;
    QSet<QString> expected;
    QSet<QString> added; // of the expected paths
    int errorCode = 0;
    Clock::time_point lastCallback;

    bool complete() const
    {
        return errorCode != 0 || (!expected.isEmpty() && added.size() == expected.size());
    }

    static void onAdded(const QString &path, void *user)
    {
        auto *self = static_cast<Tally *>(user);
        bool complete = false;
        {
            const std::lock_guard lock(self->mutex);
            if (self->expected.contains(path))
                self->added.insert(path);
            self->lastCallback = Clock::now();
            complete = self->complete();
        }
        if (complete)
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

void BM_BurstOfNewFiles(benchmark::State &state)
{
    int overflows = 0;
    qsizetype reportedBeforeOverflows = 0;
    for (auto _ : state) {
        QTemporaryDir dir;
        const QString root = dir.path();
        Tally tally;
        const auto monitor = watch(root, tally);

        // The paths are made before the burst, so that the burst is writes only.
        QList<QByteArray> folders;
        QList<QByteArray> files;
        QSet<QString> expected;
        for (int d = 0; d < BurstFolders; ++d) {
            const QString folder = QStringLiteral("%1/folder%2").arg(root).arg(d);
            folders << QFile::encodeName(folder);
            expected.insert(folder);
            for (int f = 0; f < FilesPerFolder; ++f) {
                const QString file = QStringLiteral("%1/file%2").arg(folder).arg(f);
                files << QFile::encodeName(file);
                expected.insert(file);
            }
        }
        {
            const std::lock_guard lock(tally.mutex);
            tally.expected = std::move(expected);
        }
        for (int d = 0; d < BurstFolders; ++d) {
            ::mkdir(folders.at(d).constData(), 0755);
            for (int f = 0; f < FilesPerFolder; ++f)
                makeFile(files.at(d * FilesPerFolder + f));
        }
        const Clock::time_point lastWrite = Clock::now();

        std::unique_lock lock(tally.mutex);
        const bool done =
            tally.changed.wait_for(lock, std::chrono::minutes(2), [&] { return tally.complete(); });
        if (!done)
            state.SkipWithError("not every file was reported and no error was raised");
        if (tally.errorCode == IDirMonitor::ErrorQueueOverflow) {
            // What came before the overflow is what was reported; the rescan
            // that answers an overflow is the engine's, not measured here.
            ++overflows;
            reportedBeforeOverflows += tally.added.size();
        } else if (tally.errorCode != 0) {
            state.SkipWithError("unexpected monitor error");
        }
        const double seconds =
            std::chrono::duration<double>(tally.lastCallback - lastWrite).count();
        state.SetIterationTime(std::max(seconds, 0.0));
        lock.unlock();
    }
    state.counters["overflows"] = overflows;
    state.counters["reported_before_overflow"] =
        overflows ? double(reportedBeforeOverflows) / overflows : 0.0;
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
