// The program's side of the local channel against clients that each send
// most of the largest frame and stall: 1,500 of them at 1 MiB each, 1.5 GB
// in all. Reported: the payload bytes the server's accounting held at most
// (peak_held_MB, bounded by FrameBudget::DefaultCapBytes, 64 MiB) and the
// growth of the process's resident memory over the run (rss_growth_MB).

#include "app/shell/ComServer.h"
#include "channel/FrameBudget.h"
#include "channel/SocketIO.h"
#include "tests/support/StalledSender.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QFile>
#include <QMetaObject>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {
double residentMegabytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

QByteArray stalledFrame()
{
    const qint32 length = SocketIO::MaxFrameLength;
    QByteArray out;
    QDataStream stream(&out, QIODevice::WriteOnly);
    SocketIO::prepareStream(stream);
    stream << length;
    return out + QByteArray(length - 1, 'x');
}

void BM_StalledPartialFrames(benchmark::State &state)
{
    const int connections = int(state.range(0));
    const QByteArray partial = stalledFrame();
    for (auto _ : state) {
        // The server on a thread of its own, as the program runs it.
        QThread thread;
        auto *server = new ComServer(ChannelSocketPath::ServerName, nullptr);
        server->moveToThread(&thread);
        thread.start();
        QMetaObject::invokeMethod(server, &ComServer::start, Qt::BlockingQueuedConnection);
        const double before = residentMegabytes();
        std::vector<std::unique_ptr<StalledSender>> senders;
        for (int i = 0; i < connections; ++i)
            senders.push_back(std::make_unique<StalledSender>(partial));
        const double after = residentMegabytes();
        state.counters["peak_held_MB"] =
            double(server->frameBudget().peakBytes()) / (1024.0 * 1024.0);
        state.counters["rss_growth_MB"] = after - before;
        senders.clear();
        QMetaObject::invokeMethod(
            server, [server] { delete server; }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    }
}
BENCHMARK(BM_StalledPartialFrames)->Arg(1500)->Iterations(1)->Unit(benchmark::kSecond);
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    // A private folder for the socket, as the user's runtime folder is.
    QTemporaryDir runtime;
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
