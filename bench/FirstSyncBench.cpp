// The first sync of 10,000 small files (1-64 KiB, 100 folders in 4 rooms)
// through the engine, against the web-service double with s3rver on
// loopback: down (the server holds them, the synced root is empty) and up
// (the root holds them, the rooms are empty). Down also with all 10,000 in
// one folder, which must cost about what 100 folders cost. Down and up run
// with one transfer at a time and with four new files moved at once. Beside
// them, rclone copies the same objects straight from the same s3rver, one
// transfer at a time and four at once, and the same files up to it, one
// transfer at a time. Reports files per second, the share of the pass
// spent writing the content file, and the peak resident memory of the
// process (the double runs in it too; s3rver does not).
#include "bench/SyncBenchSupport.h"
#include "core/base/VPath.h"
#include "tools/webcontent/ContentService.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <random>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>

namespace {

constexpr int FolderCount = 100;
constexpr int FilesPerFolder = 100;
constexpr int FileCount = FolderCount * FilesPerFolder;
// The folder count of a run of BM_FirstSyncDown.
constexpr int OneFolder = 1;
void addRooms(BenchAccount &account)
{
    for (qsizetype r = 1; r < RoomNames.size(); ++r)
        account.remote().mkdir(RoomNames.at(r));
}

// Counts the writes of the content file while it runs: each write renames a
// new file over the old one, so the path's inode changes.
class ContentWriteCounter
{
public:
    explicit ContentWriteCounter(const QString &path)
        : path_(QFile::encodeName(path))
        , thread_([this] { watch(); })
    {}
    ~ContentWriteCounter() { stop(); }

    int stop()
    {
        running_ = false;
        if (thread_.joinable())
            thread_.join();
        return writes_;
    }

private:
    ino_t inode() const
    {
        struct stat info
        {};
        return ::stat(path_.constData(), &info) == 0 ? info.st_ino : 0;
    }

    void watch()
    {
        ino_t last = inode();
        while (running_) {
            const ino_t now = inode();
            if (now != 0 && now != last) {
                last = now;
                ++writes_;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }

    QByteArray path_;
    std::atomic<bool> running_{true};
    int writes_ = 0;
    std::thread thread_;
};

// The time of one content-file write with the engine's synced state as it is.
double contentWriteSeconds(BenchAccount &account)
{
    constexpr int Writes = 5;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < Writes; ++i)
        account.engine().saveContent();
    return double(clock.nsecsElapsed()) / 1e9 / Writes;
}

void report(benchmark::State &state, BenchAccount &account, double seconds, int writes)
{
    sidesAgree(state, account);
    const double writeSeconds = contentWriteSeconds(account);
    state.counters["files_per_s"] = FileCount / seconds;
    state.counters["content_writes"] = writes;
    state.counters["content_write_ms"] = writeSeconds * 1000.0;
    state.counters["content_share_pct"] = 100.0 * writes * writeSeconds / seconds;
    state.counters["peak_rss_MiB"] = peakRssMiB();
}

void BM_FirstSyncDown(benchmark::State &state)
{
    const int folders = int(state.range(0));
    BenchAccount account;
    if (!account.isReady())
        throw std::runtime_error("the harness did not start");
    account.conf().setParallelTransfers(int(state.range(1)));
    addRooms(account);
    for (int folder = 0; folder < folders; ++folder) {
        account.remote().mkdir(folderName(folder));
        const auto place = account.remote().find(folderName(folder));
        for (int file = 0; file < FileCount / folders; ++file) {
            const int index = folder * (FileCount / folders) + file;
            account.content().seedDocument(place.roomId, place.folderId,
                                           "file " + std::to_string(index) + ".txt",
                                           smallContent(index));
        }
    }
    for (auto _ : state) {
        ContentWriteCounter counter(account.contentFilePath());
        QElapsedTimer clock;
        clock.start();
        account.startEngine();
        account.tick();
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        report(state, account, seconds, counter.stop());
    }
}

void BM_FirstSyncUp(benchmark::State &state)
{
    BenchAccount account;
    if (!account.isReady())
        throw std::runtime_error("the harness did not start");
    account.conf().setParallelTransfers(int(state.range(0)));
    addRooms(account);
    account.startEngine();
    account.tick();
    for (int folder = 0; folder < FolderCount; ++folder) {
        for (int file = 0; file < FilesPerFolder; ++file) {
            const int index = folder * FilesPerFolder + file;
            account.local().write(
                VPath::join(folderName(folder), QStringLiteral("file %1.txt").arg(index)),
                smallContent(index));
        }
    }
    for (auto _ : state) {
        ContentWriteCounter counter(account.contentFilePath());
        QElapsedTimer clock;
        clock.start();
        account.timers().rescanIn.storeRelease(0);
        account.timers().syncIn.storeRelease(0);
        account.tick();
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        report(state, account, seconds, counter.stop());
    }
}

// rclone's settings for the s3rver behind the double, as a remote "bench".
QProcessEnvironment rcloneEnvironment(const S3Endpoint &s3)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString prefix = QStringLiteral("RCLONE_CONFIG_BENCH_");
    environment.insert(prefix + QStringLiteral("TYPE"), QStringLiteral("s3"));
    environment.insert(prefix + QStringLiteral("PROVIDER"), QStringLiteral("Other"));
    environment.insert(prefix + QStringLiteral("ENDPOINT"),
                       QStringLiteral("https://%1:%2").arg(s3.host).arg(s3.port));
    environment.insert(prefix + QStringLiteral("ACCESS_KEY_ID"), s3.accessKeyId);
    environment.insert(prefix + QStringLiteral("SECRET_ACCESS_KEY"), s3.secret);
    environment.insert(prefix + QStringLiteral("FORCE_PATH_STYLE"), QStringLiteral("true"));
    // rclone's S3 client fails on any CA bundle named by AWS_CA_BUNDLE,
    // which a machine may set for other tools; Go's own TLS reads the test
    // authority from SSL_CERT_FILE instead.
    environment.remove(QStringLiteral("AWS_CA_BUNDLE"));
    environment.insert(QStringLiteral("SSL_CERT_FILE"), s3.caFile);
    return environment;
}

// Runs one rclone copy from source to target with that many transfers at
// once; the seconds it took, or a negative number when it failed.
double rcloneCopy(const S3Endpoint &s3, const QString &source, const QString &target,
                  qint64 transfers)
{
    QProcess rclone;
    rclone.setProcessEnvironment(rcloneEnvironment(s3));
    rclone.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    rclone.start(QStringLiteral("rclone"),
                 {QStringLiteral("copy"), source, target, QStringLiteral("--transfers"),
                  QString::number(transfers)});
    const bool copied = rclone.waitForFinished(-1) && rclone.exitStatus() == QProcess::NormalExit &&
                        rclone.exitCode() == 0;
    return copied ? double(clock.nsecsElapsed()) / 1e9 : -1.0;
}

// The same 10,000 objects copied by rclone from the s3rver behind the
// double into an empty folder, with range(0) transfers at once.
void BM_RcloneCopyDown(benchmark::State &state)
{
    BenchAccount account;
    if (!account.isReady())
        throw std::runtime_error("the harness did not start");
    for (int index = 0; index < FileCount; ++index) {
        account.content().seedDocument(account.filesRoomId(), std::string(),
                                       "file " + std::to_string(index) + ".txt",
                                       smallContent(index));
    }
    const S3Endpoint &s3 = account.content().s3().endpoint();
    for (auto _ : state) {
        QTemporaryDir target;
        const double seconds =
            rcloneCopy(s3, QStringLiteral("bench:") + s3.bucket, target.path(), state.range(0));
        if (seconds < 0 ||
            QDir(target.filePath(QStringLiteral("seeded"))).entryList(QDir::Files).size() !=
                FileCount) {
            state.SkipWithError("rclone did not copy the objects");
            return;
        }
        state.SetIterationTime(seconds);
        state.counters["files_per_s"] = FileCount / seconds;
    }
}

// The same 10,000 files (100 folders) copied by rclone from a local folder
// straight to the s3rver behind the double, one transfer at a time, under
// a prefix of each round's own.
void BM_RcloneCopyUp(benchmark::State &state)
{
    BenchAccount account;
    if (!account.isReady())
        throw std::runtime_error("the harness did not start");
    QTemporaryDir source;
    for (int folder = 0; folder < FolderCount; ++folder) {
        const QString folderPath = source.filePath(QStringLiteral("folder %1").arg(folder));
        QDir().mkpath(folderPath);
        for (int file = 0; file < FilesPerFolder; ++file) {
            const int index = folder * FilesPerFolder + file;
            QFile out(QDir(folderPath).filePath(QStringLiteral("file %1.txt").arg(index)));
            if (!out.open(QIODevice::WriteOnly) || out.write(smallContent(index)) < 0)
                throw std::runtime_error("the local files could not be written");
        }
    }
    const S3Endpoint &s3 = account.content().s3().endpoint();
    int round = 0;
    for (auto _ : state) {
        const double seconds = rcloneCopy(
            s3, source.path(), QStringLiteral("bench:%1/rclone-up-%2").arg(s3.bucket).arg(++round),
            state.range(0));
        if (seconds < 0) {
            state.SkipWithError("rclone did not copy the files");
            return;
        }
        state.SetIterationTime(seconds);
        state.counters["files_per_s"] = FileCount / seconds;
    }
}

// One timed round of each case, in seconds.
void oneRound(benchmark::internal::Benchmark *benchmark)
{
    benchmark->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);
}

void oneAndFourTransfers(benchmark::internal::Benchmark *benchmark)
{
    benchmark->Arg(1)->Arg(4)->ArgName("transfers")->Apply(oneRound);
}

BENCHMARK(BM_FirstSyncDown)
    ->Args({FolderCount, 1})
    ->Args({FolderCount, 4})
    ->Args({OneFolder, 4})
    ->ArgNames({"folders", "transfers"})
    ->Apply(oneRound);
BENCHMARK(BM_RcloneCopyDown)->Apply(oneAndFourTransfers);
BENCHMARK(BM_FirstSyncUp)->Apply(oneAndFourTransfers);
BENCHMARK(BM_RcloneCopyUp)->Arg(1)->ArgName("transfers")->Apply(oneRound);

} // namespace

int main(int argc, char **argv)
{
    return runSyncBenchmarks(argc, argv);
}
