#pragma once

// What the sync engine's benchmarks share: an account on the web-service
// double with s3rver, a synced root and its engine (the sync harness of the
// tests, driven by hand), the process's peak memory, and a main that gives
// the process a home folder of its own.

#include "net/http/InitLibraries.h"
#include "tests/support/sync/SyncHarness.h"
#include "tools/peers/SharedS3rver.h"
#include "tools/peers/TestCertificateAuthority.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <sys/resource.h>
#include <vector>

// The sync harness as a plain object: set up on construction, torn down on
// destruction.
class BenchAccount : public SyncHarness
{
public:
    BenchAccount() { SetUp(); }
    ~BenchAccount() override { TearDown(); }
    bool isReady() const { return !HasFatalFailure(); }

    using SyncHarness::conf;
    using SyncHarness::confFilePath;
    using SyncHarness::content;
    using SyncHarness::contentFilePath;
    using SyncHarness::control;
    using SyncHarness::Email;
    using SyncHarness::engine;
    using SyncHarness::filesRoomId;
    using SyncHarness::local;
    using SyncHarness::localEqualsServer;
    using SyncHarness::Password;
    using SyncHarness::remote;
    using SyncHarness::requestCount;
    using SyncHarness::rootPath;
    using SyncHarness::server;
    using SyncHarness::startEngine;
    using SyncHarness::tick;
    using SyncHarness::timers;
    using SyncHarness::userId;
    using SyncHarness::Watch;

private:
    void TestBody() override {}
};

// Whether a round of the run failed: google-benchmark drops a failed round
// from its aggregates without a word, so the run itself must fail.
inline bool &aRoundFailed()
{
    static bool failed = false;
    return failed;
}

// Fails the round: its error is printed, and the run ends with a non-zero
// status.
inline void failRound(benchmark::State &state, const std::string &error)
{
    std::fprintf(stderr, "round failed (argument %lld): %s\n",
                 static_cast<long long>(state.range(0)), error.c_str());
    aRoundFailed() = true;
    state.SkipWithError(error.c_str());
}

// After a round's pass: whether both sides hold the same files; when they
// do not, the round is failed and what differs is printed.
inline bool sidesAgree(benchmark::State &state, const BenchAccount &account)
{
    const ::testing::AssertionResult same = account.localEqualsServer();
    if (!same)
        failRound(state, std::string("the sides differ after the pass: ") + same.message());
    return bool(same);
}

// The rooms of a benchmark account: the harness's room first; the others
// are made on the server.
inline const QStringList RoomNames = {QStringLiteral("Files"), QStringLiteral("Photos"),
                                      QStringLiteral("Notes"), QStringLiteral("Work")};

// A file of 1 to 64 KiB whose bytes follow from its index.
inline QByteArray smallContent(int index)
{
    constexpr int KiB = 1024;
    std::mt19937 bits{static_cast<unsigned>(index)};
    QByteArray bytes(int(KiB + bits() % (63 * KiB + 1)), Qt::Uninitialized);
    for (char &byte : bytes)
        byte = char(bits());
    return bytes;
}

inline QString fileName(int index)
{
    return QStringLiteral("file %1.txt").arg(index);
}

// The folders spread over the rooms in turn.
inline QString folderName(int folder)
{
    return QStringLiteral("%1/folder %2").arg(RoomNames.at(folder % RoomNames.size())).arg(folder);
}

inline double secondsOf(const QElapsedTimer &clock)
{
    return double(clock.nsecsElapsed()) / 1e9;
}

inline double smallestOf(const std::vector<double> &values)
{
    return *std::min_element(values.begin(), values.end());
}

inline double largestOf(const std::vector<double> &values)
{
    return *std::max_element(values.begin(), values.end());
}

// A case measured in rounds of one iteration each, timed by the case itself
// and counted in seconds, with the minimum and maximum beside the mean and
// median; its argument is the number of transfers.
inline benchmark::internal::Benchmark *inRounds(benchmark::internal::Benchmark *benchmark,
                                                int rounds)
{
    return benchmark->ArgName("transfers")
        ->Unit(benchmark::kSecond)
        ->UseManualTime()
        ->Iterations(1)
        ->Repetitions(rounds)
        ->ComputeStatistics("min", smallestOf)
        ->ComputeStatistics("max", largestOf);
}

inline double peakRssMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// One s3rver for every account of the run, as in the test runs: starting it
// costs seconds, and a fresh one answers its first few hundred requests
// slower while node compiles its code, which would be charged to whatever
// ran first in each round. None is started when the environment names one.
class SharedPeer
{
public:
    explicit SharedPeer(const QString &folder)
    {
        if (SharedS3rver::fromEnvironment().isNamed())
            return;
        const QString record = folder + QStringLiteral("/s3rver/record.json");
        const QString error =
            SharedS3rver::start(record, TestCertificateAuthority::applicationAuthority(),
                                QCoreApplication::applicationPid());
        if (!error.isEmpty()) {
            std::fprintf(stderr, "no shared s3rver, each account starts its own: %s\n",
                         qPrintable(error));
            return;
        }
        record_ = record;
        ::setenv(SharedS3rver::EnvironmentVariable, QFile::encodeName(record).constData(), 1);
    }
    ~SharedPeer()
    {
        if (record_.isEmpty())
            return;
        ::unsetenv(SharedS3rver::EnvironmentVariable);
        SharedS3rver::stop(record_);
    }
    SharedPeer(const SharedPeer &) = delete;
    SharedPeer &operator=(const SharedPeer &) = delete;

private:
    QString record_;
};

// The engine writes settings, the content file and the certificate bundle
// under the home folder: the benchmarks get one of their own. dropKept lets
// go of what the benchmarks keep for the whole run (accounts made once) after
// the last one, while the shared s3rver still runs: an account stops its
// peers as it goes, and one left for the program's exit would find s3rver
// already gone.
inline int runSyncBenchmarks(int argc, char **argv, const std::function<void()> &dropKept = {})
{
    QTemporaryDir home;
    const QByteArray base = QFile::encodeName(home.path());
    ::setenv("HOME", base.constData(), 1);
    ::setenv("XDG_DATA_HOME", (base + "/.local/share").constData(), 1);
    ::setenv("XDG_CONFIG_HOME", (base + "/.config").constData(), 1);
    ::setenv("XDG_CACHE_HOME", (base + "/.cache").constData(), 1);
    ::setenv("XDG_STATE_HOME", (base + "/.local/state").constData(), 1);
    QCoreApplication app(argc, argv);
    initLibraries();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    const SharedPeer s3rver(home.path());
    benchmark::RunSpecifiedBenchmarks();
    if (dropKept)
        dropKept();
    benchmark::Shutdown();
    if (aRoundFailed()) {
        std::fprintf(stderr, "a round failed: the figures above are not whole\n");
        return 1;
    }
    return 0;
}
