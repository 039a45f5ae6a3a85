#pragma once

// What the transfer benchmarks share: the peak memory reading, the curl
// command line they are compared with, and a main that starts the program's
// libraries and the s3rver peer before running the benchmarks.

#include "net/http/InitLibraries.h"
#include "tools/peers/S3rverProcess.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <sys/resource.h>

inline double peakRssMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

inline bool runCurl(const QStringList &arguments)
{
    QProcess curl;
    curl.start(QStringLiteral("curl"), arguments);
    return curl.waitForFinished(-1) && curl.exitStatus() == QProcess::NormalExit &&
           curl.exitCode() == 0;
}

// The body of main: s3 gives the benchmarks' s3rver once the application
// object exists.
inline int runTransferBenchmarks(int argc, char **argv, const std::function<S3rverProcess &()> &s3)
{
    QCoreApplication app(argc, argv);
    initLibraries();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (!s3().isRunning()) {
        std::fprintf(stderr, "s3rver did not start: %s\n", qPrintable(s3().error()));
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
