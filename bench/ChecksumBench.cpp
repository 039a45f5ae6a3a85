// SHA-1 of a 1 GiB file: FileUtils::getChecksum beside sha1sum on the same
// file in the same run (and, for reference, 1 KiB reads through Qt's hash).
// The file is written once and read from the page cache by every contender.

#include "core/base/Logger.h"
#include "core/fs/FileUtils.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

namespace {

// 2^30 bytes, so the writer's 4 MiB blocks fill it exactly in 256 writes.
constexpr qint64 FileSize = qint64(1) << 30;
QString g_path;
// The fastest round of each contender, keyed by the name passed to measure; main reads it only
// after all benchmarks have run.
std::map<std::string, double> g_bestSeconds;

void writeTestFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    QByteArray block(4 * 1024 * 1024, Qt::Uninitialized);
    // A fixed seed makes every run write the same bytes.
    quint32 seed = 12345;
    for (qint64 written = 0; written < FileSize; written += block.size()) {
        for (char &byte : block) {
            // This is a linear congruential step; only the top byte is kept, since the low bits of
            // a power-of-two-modulus generator repeat with short periods.
            seed = seed * 1664525u + 1013904223u;
            byte = char(seed >> 24);
        }
        file.write(block);
    }
}

// Times each call of run on the steady clock and hands that to the manual-time reporting, because
// the sha1sum round spends its time in a child process.
template <typename Run> void measure(benchmark::State &state, const std::string &name, Run run)
{
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        run();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        // The first round inserts its time; later rounds keep the smaller one, so 0.80, 0.75 and
        // 0.78 s leave 0.75.
        auto [it, fresh] = g_bestSeconds.try_emplace(name, seconds);
        if (!fresh && seconds < it->second)
            it->second = seconds;
    }
    // Lets the library report throughput as iterations times 1 GiB.
    state.SetBytesProcessed(state.iterations() * FileSize);
}

void BM_FileUtilsGetChecksum(benchmark::State &state)
{
    Logger logger;
    const auto files = FileUtils::create(&logger);
    measure(state, "ours", [&] {
        const QByteArray digest = files->getChecksum(g_path);
        // A SHA-1 digest is 20 bytes, so any other size means the checksum failed.
        if (digest.size() != 20)
            qFatal("checksum failed");
        benchmark::DoNotOptimize(digest.constData());
    });
}

void BM_Sha1sum(benchmark::State &state)
{
    measure(state, "sha1sum", [] {
        QProcess process;
        // This time includes starting the process, and its printed digest is not read.
        process.start(QStringLiteral("sha1sum"), {g_path});
        if (!process.waitForFinished(-1) || process.exitCode() != 0)
            qFatal("sha1sum failed");
    });
}

void BM_QtHashKibReads(benchmark::State &state)
{
    measure(state, "qt-1k", [] {
        QFile file(g_path);
        if (!file.open(QIODevice::ReadOnly))
            qFatal("open failed");
        QCryptographicHash hash(QCryptographicHash::Sha1);
        char block[1024];
        qint64 got = 0;
        while ((got = file.read(block, sizeof block)) > 0)
            hash.addData(QByteArrayView(block, got));
        benchmark::DoNotOptimize(hash.result().constData());
    });
}

BENCHMARK(BM_Sha1sum)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FileUtilsGetChecksum)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_QtHashKibReads)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

double mibPerSecond(const std::string &name)
{
    // From the best round: 1024 MiB in 0.5 s gives 2048 MiB/s. at() throws for a name that never
    // ran, which is why main checks first.
    return double(FileSize) / (1024.0 * 1024.0) / g_bestSeconds.at(name);
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/corvane-checksum-bench-XXXXXX"));
    if (!dir.isValid())
        qFatal("no temporary folder");
    g_path = dir.filePath(QStringLiteral("one-gib.bin"));
    writeTestFile(g_path);

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // A benchmark filter can skip contenders, so the summary needs both of these. The map prints
    // names in sorted order.
    if (g_bestSeconds.count("sha1sum") != 0 && g_bestSeconds.count("ours") != 0) {
        std::printf("\nbest of each, 1 GiB from the page cache:\n");
        for (const auto &[name, seconds] : g_bestSeconds)
            std::printf("  %-8s %8.0f MiB/s  (%.3f s)\n", name.c_str(), mibPerSecond(name),
                        seconds);
        std::printf("  ours / sha1sum = %.2fx\n", mibPerSecond("ours") / mibPerSecond("sha1sum"));
        if (g_bestSeconds.count("qt-1k") != 0)
            std::printf("  qt-1k / sha1sum = %.2fx\n",
                        mibPerSecond("qt-1k") / mibPerSecond("sha1sum"));
    }
    return 0;
}
