// Upload (form POST to s3rver) and download of large files over loopback
// through the program's HTTP client, beside the curl command line doing the
// same transfers against the same peers. Throughput is reported as bytes per
// second; "rss_growth_MiB" is how much the peak resident memory of this
// process grew during the transfer, which must stay flat as the size grows
// (bodies are streamed, never held whole).

#include "bench/TransferBenchSupport.h"
#include "core/base/Logger.h"
#include "core/base/VPath.h"
#include "net/http/HttpConnection.h"
#include "net/s3/S3Sender.h"
#include "tests/support/TestHttpServer.h"
#include "tools/peers/S3rverProcess.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {
// Benchmark arguments are given in MiB and multiplied by this, so Arg(64) becomes 67,108,864 bytes
// and Arg(256) becomes 268,435,456.
constexpr qint64 MiB = 1024 * 1024;
const QString Bucket = QStringLiteral("bench");

// The peers shared by all four benchmarks: a scratch directory, an in-process HTTP test server and
// an s3rver process that stores its data under that directory. Members are destroyed in reverse
// order, so s3 goes before dir and s3rver stops before its directory is removed.
struct Peers
{
    Peers()
    {
        S3rverProcess::Options options;
        options.buckets = {Bucket};
        options.directory = dir.filePath(QStringLiteral("s3"));
        s3 = std::make_unique<S3rverProcess>(options);
    }

    // Returns the path of an upload file of the given size. The file is generated on first request
    // and reused afterwards, so both upload benchmarks for a size send the same bytes.
    QString fileOf(qint64 size)
    {
        const QString path = dir.filePath(QStringLiteral("upload-%1").arg(size));
        if (QFile::exists(path))
            return path;
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        // Writes in 4 MiB chunks so the whole body is never held in memory. Each chunk gets the
        // running offset and a clamped length; 64 MiB takes 16 writes at offsets 0 through 60 MiB.
        for (qint64 done = 0; done < size; done += 4 * MiB)
            file.write(
                TestHttpServer::generatedBytes(done, std::min<qint64>(4 * MiB, size - done)));
        return path;
    }

    QTemporaryDir dir;
    TestHttpServer http;
    std::unique_ptr<S3rverProcess> s3;
};

// Function-local static, so it is built on first call and lives until exit. Every benchmark and
// main see the same servers.
Peers &peers()
{
    static Peers instance;
    return instance;
}

// Registered at the start of each download run, so the answer length follows that run's argument.
void routeDownload(qint64 size)
{
    TestHttpServer::Reply reply;
    reply.generatedLength = size;
    reply.contentType = "application/octet-stream";
    peers().http.route("GET", QStringLiteral("/file"), reply);
}

// Iterations times size, for example 5 runs of 64 MiB give 335,544,320 bytes, from which the
// library derives bytes per second. The warm-up is outside the loop and not counted.
void report(benchmark::State &state, qint64 size)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

// Peak RSS only rises, so the difference is how far this process's peak climbed over warm-up and
// loop. Only the in-process client passes a baseline, and the curl runs report throughput alone.
void report(benchmark::State &state, qint64 size, double rssBefore)
{
    report(state, size);
    state.counters["rss_growth_MiB"] = peakRssMiB() - rssBefore;
}

void BM_DownloadOurs(benchmark::State &state)
{
    const qint64 size = state.range(0) * MiB;
    routeDownload(size);
    Logger logger;
    HttpConnection connection(&logger);
    const QString target = peers().dir.filePath(QStringLiteral("download-ours"));
    // Truncate reopens the target empty each time, so file.size() covers only this download.
    // Success needs both an OK result and exactly size bytes written, which catches a short body.
    const auto download = [&] {
        QFile file(target);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        HttpRequest request(HttpMethod::Get, peers().http.url(QStringLiteral("/file")));
        request.setAnswerDevice(&file).disableAcceptEncoding();
        QSharedPointer<HttpAnswer> answer;
        return connection.Execute(&request, answer).isOk() && file.size() == size;
    };
    // Taken before the warm-up, so the growth from a first connection counts too.
    const double rssBefore = peakRssMiB();
    download(); // warm-up: caches, first connection
    for (auto _ : state) {
        if (!download())
            state.SkipWithError("download failed");
    }
    report(state, size, rssBefore);
}

void BM_DownloadCurlCommand(benchmark::State &state)
{
    const qint64 size = state.range(0) * MiB;
    routeDownload(size);
    // -sS silences progress but still prints errors, and -o writes the body to a file, as the
    // other benchmark does.
    const QStringList arguments{QStringLiteral("-sS"), QStringLiteral("-o"),
                                peers().dir.filePath(QStringLiteral("download-curl")),
                                peers().http.url(QStringLiteral("/file")).toString()};
    runCurl(arguments); // warm-up
    for (auto _ : state) {
        if (!runCurl(arguments))
            state.SkipWithError("curl failed");
    }
    report(state, size);
}

// Fixed form fields shared by both upload benchmarks, so every upload targets the same bucket and
// key.
S3UploadPolicy policy()
{
    S3UploadPolicy p;
    p.bucket = Bucket;
    p.key = QStringLiteral("object");
    p.accessKeyId = QStringLiteral("S3RVER");
    p.policy = QStringLiteral("e30=");
    p.signature = QStringLiteral("c2ln");
    return p;
}

void BM_UploadOurs(benchmark::State &state)
{
    const qint64 size = state.range(0) * MiB;
    const QString path = peers().fileOf(size);
    Logger logger;
    VPath paths;
    S3Sender sender(&paths, false, &logger);
    sender.setServiceDomain(peers().s3->serviceDomain());
    const auto upload = [&] {
        return sender.send(QNetworkProxy(QNetworkProxy::NoProxy), path, QString(), policy()).isOk();
    };
    const double rssBefore = peakRssMiB();
    upload(); // warm-up: page cache, s3rver's first write
    for (auto _ : state) {
        if (!upload())
            state.SkipWithError("upload failed");
    }
    report(state, size, rssBefore);
}

void BM_UploadCurlCommand(benchmark::State &state)
{
    const qint64 size = state.range(0) * MiB;
    const QString path = peers().fileOf(size);
    const S3UploadPolicy p = policy();
    const QString url = QStringLiteral("http://%1.%2/").arg(Bucket, peers().s3->serviceDomain());
    // An empty "Expect:" header stops curl from sending Expect: 100-continue before the body.
    // "file=@" makes curl read the file from disk as the file part. -o /dev/null discards the
    // answer.
    const QStringList arguments{QStringLiteral("-sS"),
                                QStringLiteral("-o"),
                                QStringLiteral("/dev/null"),
                                QStringLiteral("-H"),
                                QStringLiteral("Expect:"),
                                QStringLiteral("-F"),
                                QStringLiteral("AWSAccessKeyId=") + p.accessKeyId,
                                QStringLiteral("-F"),
                                QStringLiteral("acl=private"),
                                QStringLiteral("-F"),
                                QStringLiteral("key=") + p.key,
                                QStringLiteral("-F"),
                                QStringLiteral("policy=") + p.policy,
                                QStringLiteral("-F"),
                                QStringLiteral("signature=") + p.signature,
                                QStringLiteral("-F"),
                                QStringLiteral("success_action_status=201"),
                                QStringLiteral("-F"),
                                QStringLiteral("file=@") + path,
                                url};
    runCurl(arguments); // warm-up
    for (auto _ : state) {
        if (!runCurl(arguments))
            state.SkipWithError("curl failed");
    }
    report(state, size);
}

void sizes(benchmark::internal::Benchmark *benchmark)
{
    // Each benchmark runs at 64 and 256 MiB, so RSS growth can be compared across sizes. Real time
    // is used because the transfer's work is not all on the calling thread.
    benchmark->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();
}
} // namespace

BENCHMARK(BM_DownloadOurs)->Apply(sizes);
BENCHMARK(BM_DownloadCurlCommand)->Apply(sizes);
BENCHMARK(BM_UploadOurs)->Apply(sizes);
BENCHMARK(BM_UploadCurlCommand)->Apply(sizes);

int main(int argc, char **argv)
{
    // The accessor calls peers(), so Peers is built when runTransferBenchmarks first asks for the
    // s3rver.
    return runTransferBenchmarks(argc, argv, []() -> S3rverProcess & { return *peers().s3; });
}
