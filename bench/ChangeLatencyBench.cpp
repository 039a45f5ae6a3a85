// How long a change takes to cross over, in real time with the engine's
// one-second tick running: a local save to the start of its upload (the
// directory monitor, the quiet period of local changes, the pass), and a
// server change to its arrival on disk once the room check is due (the
// check, the pass, the download). Measured once each.
#include "bench/SyncBenchSupport.h"
#include "core/base/VPath.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <functional>
#include <stdexcept>

namespace {

constexpr qint64 TimeoutMs = 120000;

qint64 steadyMs()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return clock.elapsed();
}

// Runs the event loop (and with it the engine's tick) until done holds;
// the milliseconds it took, or -1 on timeout.
qint64 runUntil(const std::function<bool()> &done)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > TimeoutMs)
            return -1;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(500);
    }
    return clock.elapsed();
}

// An account whose engine runs on real time and has finished its first pass.
void startRunning(BenchAccount &account)
{
    if (!account.isReady())
        throw std::runtime_error("the harness did not start");
    account.engine().setLocalClock(steadyMs);
    account.engine().setTickInterval(1000);
    // The directory monitor reports the local save, as in the program.
    account.startEngine(BenchAccount::Watch::Disk);
    if (runUntil([&] { return !account.engine().firstPassPending(); }) < 0)
        throw std::runtime_error("the first pass did not finish");
}

void BM_LocalSaveToUploadStart(benchmark::State &state)
{
    BenchAccount account;
    startRunning(account);
    for (auto _ : state) {
        account.control().clearRequests();
        account.local().write(QStringLiteral("Files/saved here.txt"), "a local save");
        const qint64 ms = runUntil([&] { return account.requestCount("uploads.new") > 0; });
        if (ms < 0) {
            failRound(state, "no upload started");
            break;
        }
        state.SetIterationTime(double(ms) / 1000.0);
        state.counters["latency_ms"] = double(ms);
    }
}

void BM_ServerChangeToDisk(benchmark::State &state)
{
    BenchAccount account;
    startRunning(account);
    const QByteArray bytes = "a change from another device";
    const QString path =
        VPath::join(account.rootPath(), QStringLiteral("Files/from elsewhere.txt"));
    for (auto _ : state) {
        account.remote().write(QStringLiteral("Files/from elsewhere.txt"), bytes);
        account.timers().roomCheckIn.storeRelease(0);
        const qint64 ms = runUntil([&] {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) && file.readAll() == bytes;
        });
        if (ms < 0) {
            failRound(state, "the change did not arrive");
            break;
        }
        state.SetIterationTime(double(ms) / 1000.0);
        state.counters["latency_ms"] = double(ms);
    }
}

BENCHMARK(BM_LocalSaveToUploadStart)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_ServerChangeToDisk)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    return runSyncBenchmarks(argc, argv);
}
