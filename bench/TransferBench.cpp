// Document transfers of the room client over loopback https, against the
// web-service double whose transfers really go through S3 (an s3rver): 200 small files uploaded
// one by one (policy, S3 form POST, completion), and one 256 MiB file
// uploaded by the multipart road and downloaded again through the API's
// redirection, each beside the curl command line moving the same bytes to
// and from the same s3rver. "rss_growth_MiB" is how much the peak resident
// memory of this process grew during the run: it must stay flat as the file
// size grows (the bytes are streamed through files, never held whole).

#include "bench/TransferBenchSupport.h"
#include "core/base/Logger.h"
#include "core/base/VPath.h"
#include "core/model/File.h"
#include "core/settings/Conf.h"
#include "net/api/UploadInfo.h"
#include "net/api/VNetworkConnection.h"
#include "net/s3/MultipartUploadState.h"
#include "tests/support/TestHttpServer.h"
#include "tests/tools/ContentPeers.h"
#include "tools/peers/S3rverProcess.h"
#include "tools/peers/TestCertificateAuthority.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <unistd.h>

namespace {

constexpr qint64 KiB = 1024;
constexpr qint64 MiB = 1024 * KiB;
constexpr int SmallFiles = 200;

struct Peers
{
    Peers()
    {
        const QString confPath = dir.filePath(QStringLiteral("Conf.ini"));
        {
            QSettings file(confPath, QSettings::IniFormat);
            file.setValue(QStringLiteral("debug/master_domain"), host());
            file.setValue(QStringLiteral("debug/s3_domain"), peers.s3().serviceDomain());
        }
        conf = Conf::create();
        conf->setConfFile(confPath);
        connection =
            std::make_unique<VNetworkConnection>(&logger, conf.get(), &paths, host(), true);
        connection->setAuth(peers.clientCookie(), true, peers.userId());
    }

    QString host() const { return QString::fromLatin1(peers.authority()); }
    QString roomId() const { return QString::fromStdString(peers.roomId()); }

    QString fileOf(const QString &name, qint64 size)
    {
        const QString path = dir.filePath(name);
        if (QFile::exists(path))
            return path;
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        for (qint64 done = 0; done < size; done += 4 * MiB)
            file.write(TestHttpServer::generatedBytes(done, std::min(4 * MiB, size - done)));
        return path;
    }

    ContentPeers peers;
    const TestCertificateAuthority &authority = TestCertificateAuthority::applicationAuthority();
    QTemporaryDir dir;
    std::unique_ptr<Conf> conf;
    Logger logger;
    VPath paths;
    std::unique_ptr<VNetworkConnection> connection;
    std::string bigDocument; // the large document, once uploaded
};

Peers &peers()
{
    static Peers instance;
    return instance;
}

void BM_UploadSmallFilesOneByOne(benchmark::State &state)
{
    QStringList files;
    for (int i = 0; i < SmallFiles; ++i)
        files << peers().fileOf(QStringLiteral("small-%1.bin").arg(i), 100 * KiB);
    qint64 uploaded = 0;
    for (auto _ : state) {
        for (const QString &path : files) {
            QSharedPointer<File> document;
            const VStatus status = peers().connection->newFile(
                UploadInfo(path, 100 * KiB, peers().roomId(), QString(), 2), document);
            if (!status.isOk()) {
                state.SkipWithError("upload failed");
                return;
            }
            ++uploaded;
        }
    }
    state.counters["files_per_s"] =
        benchmark::Counter(static_cast<double>(uploaded), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(uploaded * 100 * KiB);
}

void BM_MultipartUpload(benchmark::State &state)
{
    const qint64 size = state.range(0) * MiB;
    const QString source = peers().fileOf(QStringLiteral("big-%1.bin").arg(size), size);
    const double rssBefore = peakRssMiB();
    int round = 0;
    for (auto _ : state) {
        // A name of its own each round: the same name again would be a new
        // revision of the first round's document, which the server refuses.
        state.PauseTiming();
        const QString path =
            peers().dir.filePath(QStringLiteral("big-%1-%2.bin").arg(size).arg(++round));
        const bool linked =
            ::link(QFile::encodeName(source).constData(), QFile::encodeName(path).constData()) == 0;
        state.ResumeTiming();
        if (!linked) {
            state.SkipWithError("could not name the round's file");
            return;
        }
        MultipartUploadState upload;
        QSharedPointer<File> document;
        VStatus status;
        do {
            status = peers().connection->multipartUpload(path, QString(), 0, peers().roomId(),
                                                         QString(), 2, size, upload, document);
        } while (status.isInProgress());
        if (!status.isOk() || document->size() != size) {
            state.SkipWithError("multipart upload failed");
            return;
        }
        peers().bigDocument = document->documentId().toStdString();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
    state.counters["rss_growth_MiB"] = peakRssMiB() - rssBefore;
}

void BM_Download(benchmark::State &state)
{
    const qint64 size = state.range(0) * MiB;
    if (peers().bigDocument.empty()) {
        state.SkipWithError("run BM_MultipartUpload first");
        return;
    }
    const QString target = peers().dir.filePath(QStringLiteral("download.bin"));
    const QUrl url = peers().peers.revisionUrl(peers().bigDocument);
    const double rssBefore = peakRssMiB();
    for (auto _ : state) {
        const VStatus status = peers().connection->getFile(url, target, size);
        if (!status.isOk()) {
            state.SkipWithError("download failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
    state.counters["rss_growth_MiB"] = peakRssMiB() - rssBefore;
}

QString objectUrl(const QString &key)
{
    return QStringLiteral("https://%1.%2/%3")
        .arg(peers().peers.content().s3().endpoint().bucket, peers().peers.s3().serviceDomain(),
             key);
}

void BM_CurlCommandPut(benchmark::State &state)
{
    const qint64 size = state.range(0) * MiB;
    const QString path = peers().fileOf(QStringLiteral("big-%1.bin").arg(size), size);
    for (auto _ : state) {
        if (!runCurl({QStringLiteral("-sS"), QStringLiteral("-f"), QStringLiteral("--cacert"),
                      peers().authority.caBundlePath(), QStringLiteral("-o"),
                      QStringLiteral("/dev/null"), QStringLiteral("-T"), path,
                      objectUrl(QStringLiteral("curl-object"))}))
            state.SkipWithError("curl failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

// The curl command line doing what the multipart road does on S3: start the
// upload, put the same parts (one curl, one connection), complete it. The
// parts come cut beforehand, outside the measured time.
void BM_CurlCommandMultipart(benchmark::State &state)
{
    const qint64 size = state.range(0) * MiB;
    const qint64 partSize = 5 * MiB;
    const QString path = peers().fileOf(QStringLiteral("big-%1.bin").arg(size), size);
    QStringList parts;
    {
        QFile whole(path);
        whole.open(QIODevice::ReadOnly);
        for (qint64 start = 0; start < size; start += partSize) {
            parts << peers().dir.filePath(QStringLiteral("curl-part-%1").arg(parts.size() + 1));
            QFile part(parts.last());
            part.open(QIODevice::WriteOnly);
            part.write(whole.read(partSize));
        }
    }
    const QString object = objectUrl(QStringLiteral("curl-multipart"));
    const QString answer = peers().dir.filePath(QStringLiteral("curl-answer.xml"));
    const QString completion = peers().dir.filePath(QStringLiteral("curl-complete.xml"));
    const QStringList common = {QStringLiteral("-sS"), QStringLiteral("-f"),
                                QStringLiteral("--cacert"), peers().authority.caBundlePath()};
    for (auto _ : state) {
        QByteArray started;
        if (!runCurl(common + QStringList{QStringLiteral("-X"), QStringLiteral("POST"),
                                          QStringLiteral("-o"), answer,
                                          object + QStringLiteral("?uploads")})) {
            state.SkipWithError("curl could not start the upload");
            return;
        }
        QFile answerFile(answer);
        answerFile.open(QIODevice::ReadOnly);
        started = answerFile.readAll();
        const qsizetype from = started.indexOf("<UploadId>") + 10;
        const QString uploadId =
            QString::fromLatin1(started.mid(from, started.indexOf("</UploadId>") - from));
        QStringList put =
            common + QStringList{QStringLiteral("-w"), QStringLiteral("%header{etag}\n")};
        for (int i = 0; i < parts.size(); ++i) {
            put << QStringLiteral("-o") << QStringLiteral("/dev/null") << QStringLiteral("-T")
                << parts.at(i)
                << QStringLiteral("%1?partNumber=%2&uploadId=%3")
                       .arg(object)
                       .arg(i + 1)
                       .arg(uploadId);
        }
        QProcess curl;
        curl.start(QStringLiteral("curl"), put);
        if (!curl.waitForFinished(-1) || curl.exitCode() != 0) {
            state.SkipWithError("curl could not put the parts");
            return;
        }
        const QList<QByteArray> etags = curl.readAllStandardOutput().trimmed().split('\n');
        QByteArray body = "<CompleteMultipartUpload>";
        for (int i = 0; i < etags.size(); ++i) {
            body += "<Part><PartNumber>" + QByteArray::number(i + 1) + "</PartNumber><ETag>" +
                    etags.at(i).trimmed() + "</ETag></Part>";
        }
        body += "</CompleteMultipartUpload>";
        QFile completionFile(completion);
        completionFile.open(QIODevice::WriteOnly | QIODevice::Truncate);
        completionFile.write(body);
        completionFile.close();
        if (etags.size() != parts.size() ||
            !runCurl(common + QStringList{QStringLiteral("-o"), QStringLiteral("/dev/null"),
                                          QStringLiteral("--data-binary"),
                                          QLatin1Char('@') + completion,
                                          object + QStringLiteral("?uploadId=") + uploadId})) {
            state.SkipWithError("curl could not complete the upload");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

void BM_CurlCommandGet(benchmark::State &state)
{
    const qint64 size = state.range(0) * MiB;
    const QString target = peers().dir.filePath(QStringLiteral("curl-download.bin"));
    for (auto _ : state) {
        if (!runCurl({QStringLiteral("-sS"), QStringLiteral("-f"), QStringLiteral("--cacert"),
                      peers().authority.caBundlePath(), QStringLiteral("-o"), target,
                      objectUrl(QStringLiteral("curl-object"))}) ||
            QFile(target).size() != size)
            state.SkipWithError("curl failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

void large(benchmark::internal::Benchmark *benchmark)
{
    benchmark->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
}

} // namespace

BENCHMARK(BM_UploadSmallFilesOneByOne)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_MultipartUpload)->Apply(large);
BENCHMARK(BM_CurlCommandMultipart)->Apply(large);
BENCHMARK(BM_CurlCommandPut)->Apply(large);
BENCHMARK(BM_Download)->Apply(large);
BENCHMARK(BM_CurlCommandGet)->Apply(large);

int main(int argc, char **argv)
{
    return runTransferBenchmarks(argc, argv,
                                 []() -> S3rverProcess & { return peers().peers.s3(); });
}
