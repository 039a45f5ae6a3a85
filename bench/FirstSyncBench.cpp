// The first sync of 10,000 small files (1-64 KiB, 100 folders in 4 rooms)
// through the engine, against the web-service double with s3rver behind its
// S3 front on loopback: down (the server holds them, the synced root is
// empty) and up (the root holds them, the rooms are empty), with one
// transfer at a time and with four files moved at once. Beside the engine,
// rclone copies the same tree (the same 100 folders under the same four
// room names, the same bytes) through the same S3 front with as many
// transfers: down from the bucket into an empty folder, up from a local
// folder into the bucket. rclone makes one S3 request per file; the service
// asks two of the engine per download (the document's address, then S3) and
// three per upload (the policy, S3, the completion). So each round also has
// libcurl make the engine's own requests again at the same width
// (bench/CurlReplay.h, downloads made durable one by one as the engine's
// are): the floor that protocol leaves, "engine_vs_libcurl" the engine's
// share of its speed, "libcurl_vs_rclone" the floor's share of rclone's.
//
// Rounds interleave the three: the engine first in even rounds (engine,
// rclone, libcurl), last in odd ones (libcurl, rclone, engine; libcurl
// then makes the previous round's pass again), five rounds with their
// min, median and max. The engine runs alone in a child process (this
// program started again), so that its peak memory ("engine_peak_MiB", the
// child's high mark) is its own, not that of the double in this process.
// Reports files per second of all three, the engine's share of rclone's
// speed ("engine_vs_rclone", 1 = as fast), the content file's writes and
// their share of the pass, and the load average over the last minute when
// the round ended. Down also with all 10,000 in one folder (the engine
// alone), which must cost about what 100 folders cost. A round that fails
// fails the run.
#include "bench/CurlReplay.h"
#include "bench/SyncBenchSupport.h"
#include "core/base/VPath.h"
#include "sync/engine/VSyncFiles.h"
#include "tests/support/sync/ChildEngine.h"
#include "tests/support/sync/QuietSyncApplication.h"
#include "tools/webcontent/ContentService.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

constexpr int FolderCount = 100;
constexpr int FilesPerFolder = 100;
constexpr int FileCount = FolderCount * FilesPerFolder;
constexpr int Rounds = 5;
// The first argument that makes this program the engine's child process.
constexpr const char *EngineChildArgument = "--engine-pass";
// Where rclone's copy of the tree lives in the bucket.
const QString RcloneTree = QStringLiteral("rclone-tree");

// "Files/folder 0/file 0.txt": the place of a file in the tree, as the
// engine has it under its root.
QString treePath(int folder, int index)
{
    return VPath::join(folderName(folder), fileName(index));
}

double loadAverage()
{
    double load = 0;
    if (FILE *file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf", &load) != 1)
            load = 0;
        std::fclose(file);
    }
    return load;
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
    ContentWriteCounter(const ContentWriteCounter &) = delete;
    ContentWriteCounter &operator=(const ContentWriteCounter &) = delete;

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

// The high mark of this process's own memory since it was started: the
// kernel's figure for the running program's pages (VmHWM). The rusage
// high mark would not do here: it keeps what the parent held when it
// started this process (the pages a fork shares count until the exec).
double ownPeakRssMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine()) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

// The child process: signs in, makes the engine's first pass, prints
// "passed PEAK_MiB" and then "content_write_ms MS" (one content-file write
// of the synced state, timed after the pass). Arguments after the marker:
// the configuration file, the synced root, the user id, e-mail, password.
// The application records nothing, so that the child's memory is the
// engine's.
int runEnginePass(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 7)
        return 2;
    initLibraries();
    ChildEngine child(QCoreApplication::arguments().mid(2), QStringLiteral("engine-pass.txt"));
    QuietSyncApplication application(child.account());
    if (!child.signIn(&application))
        return 3;
    VSyncFiles &engine = child.engine();
    engine.startSync();
    // The first tick may list the rooms only; the content pass follows.
    constexpr int MostTicks = 10;
    for (int tick = 0; tick < MostTicks && engine.firstPassPending(); ++tick) {
        engine.timers().syncIn.storeRelease(0);
        engine.tick();
    }
    if (engine.firstPassPending())
        return 4;
    std::printf("passed %.1f\n", ownPeakRssMiB());
    std::fflush(stdout);
    constexpr int Writes = 5;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < Writes; ++i)
        engine.saveContent();
    std::printf("content_write_ms %.3f\n", secondsOf(clock) * 1000.0 / Writes);
    std::fflush(stdout);
    return 0;
}

struct EnginePass
{
    bool made = false;
    double seconds = 0;
    double peakMiB = 0;
    double contentWriteMs = 0;
    int contentWrites = 0;
};

double valueAfter(const QByteArray &line, const char *name)
{
    return line.startsWith(name) ? line.mid(int(std::strlen(name))).trimmed().toDouble() : -1;
}

// The engine's first pass on the account, in a child process; timed from
// its start until it says the pass is done.
EnginePass runEngine(BenchAccount &account)
{
    EnginePass pass;
    ContentWriteCounter counter(account.contentFilePath());
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    child.start(QCoreApplication::applicationFilePath(),
                {QString::fromLatin1(EngineChildArgument), account.confFilePath(),
                 account.rootPath(), QString::number(account.userId()),
                 QString::fromLatin1(BenchAccount::Email),
                 QString::fromLatin1(BenchAccount::Password)});
    while (!pass.made && (child.canReadLine() || child.waitForReadyRead(-1))) {
        while (child.canReadLine() && !pass.made) {
            const QByteArray line = child.readLine();
            pass.peakMiB = valueAfter(line, "passed");
            pass.made = pass.peakMiB >= 0;
        }
    }
    pass.seconds = secondsOf(clock);
    pass.contentWrites = counter.stop();
    child.waitForFinished(-1);
    while (child.canReadLine())
        pass.contentWriteMs =
            std::max(pass.contentWriteMs, valueAfter(child.readLine(), "content_write_ms"));
    pass.made = pass.made && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
    if (!pass.made)
        std::fprintf(stderr, "the engine's child process ended with %d\n", child.exitCode());
    return pass;
}

// rclone's settings for the S3 front of the account, as a remote "bench".
QProcessEnvironment rcloneEnvironment(const S3Endpoint &s3)
{
    // The front's port: the same front the engine's transfers go through,
    // addressed by path so that no name of ours needs resolving.
    const QString frontPort = s3.clientDomain.section(QLatin1Char(':'), -1);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString prefix = QStringLiteral("RCLONE_CONFIG_BENCH_");
    environment.insert(prefix + QStringLiteral("TYPE"), QStringLiteral("s3"));
    environment.insert(prefix + QStringLiteral("PROVIDER"), QStringLiteral("Other"));
    environment.insert(prefix + QStringLiteral("ENDPOINT"),
                       QStringLiteral("https://localhost:%1").arg(frontPort));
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
    // One recursive listing in one page: s3rver's listing by folder leaves
    // out a folder that holds only folders, and a listing that goes on
    // from a marker skips keys (it walks its folders in the disk's order).
    rclone.start(QStringLiteral("rclone"),
                 {QStringLiteral("copy"), source, target, QStringLiteral("--transfers"),
                  QString::number(transfers), QStringLiteral("--fast-list"),
                  QStringLiteral("--s3-list-chunk"), QString::number(2 * FileCount)});
    const bool copied = rclone.waitForFinished(-1) && rclone.exitStatus() == QProcess::NormalExit &&
                        rclone.exitCode() == 0;
    return copied ? secondsOf(clock) : -1.0;
}

int filesUnder(const QString &folder)
{
    int count = 0;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++count;
    }
    return count;
}

std::shared_ptr<BenchAccount> newAccount(int transfers)
{
    auto account = std::make_shared<BenchAccount>();
    if (!account->isReady())
        throw std::runtime_error("the harness did not start");
    // Every request of a pass, for libcurl to make again: a download is one
    // request to the double, an upload two.
    account->server().recorder().setMaxRequests(3 * FileCount);
    for (qsizetype r = 1; r < RoomNames.size(); ++r)
        account->remote().mkdir(RoomNames.at(r));
    account->conf().setParallelTransfers(transfers);
    return account;
}

// The down rounds' accounts, by their folder count, kept for the whole run.
std::map<int, std::shared_ptr<BenchAccount>> &downAccounts()
{
    static std::map<int, std::shared_ptr<BenchAccount>> made;
    return made;
}

// The server side of the down rounds, made once: the account's 100 folders
// of documents, and the same tree as plain objects in its bucket for rclone.
const std::shared_ptr<BenchAccount> &downAccount(int folders)
{
    std::shared_ptr<BenchAccount> &account = downAccounts()[folders];
    if (account)
        return account;
    account = newAccount(1);
    const S3Client &s3 = account->content().s3();
    for (int folder = 0; folder < folders; ++folder) {
        account->remote().mkdir(folderName(folder));
        const auto place = account->remote().find(folderName(folder));
        for (int file = 0; file < FileCount / folders; ++file) {
            const int index = folder * (FileCount / folders) + file;
            const QByteArray content = smallContent(index);
            if (!account->content().seedDocument(place.roomId, place.folderId,
                                                 fileName(index).toStdString(), content) ||
                (folders == FolderCount &&
                 !s3.putObject(RcloneTree + QLatin1Char('/') + treePath(folder, index), content)))
                throw std::runtime_error("the server side could not be made");
        }
    }
    return account;
}

// The synced root and the engine's state emptied, as before a first sync.
void forgetLocalSide(BenchAccount &account)
{
    QDir root(account.rootPath());
    root.removeRecursively();
    QDir().mkpath(account.rootPath());
    QFile::remove(account.contentFilePath());
}

void writeTree(const QString &root)
{
    for (int folder = 0; folder < FolderCount; ++folder) {
        const QString folderPath = VPath::join(root, folderName(folder));
        QDir().mkpath(folderPath);
        for (int file = 0; file < FilesPerFolder; ++file) {
            const int index = folder * FilesPerFolder + file;
            QFile out(VPath::join(folderPath, fileName(index)));
            if (!out.open(QIODevice::WriteOnly) || out.write(smallContent(index)) < 0)
                throw std::runtime_error("the local files could not be written");
        }
    }
}

// rclone's source for the up rounds: the same tree as the engine's root.
const QString &rcloneSource()
{
    static QTemporaryDir folder;
    static const bool written = [] {
        writeTree(folder.path());
        return true;
    }();
    (void)written;
    static const QString path = folder.path();
    return path;
}

// Fails the round unless the engine's pass was made, both sides agree and
// every file is on both.
bool engineRoundHeld(benchmark::State &state, BenchAccount &account, const EnginePass &pass)
{
    if (!pass.made) {
        failRound(state, "the engine's pass did not finish");
        return false;
    }
    if (!sidesAgree(state, account))
        return false;
    if (filesUnder(account.rootPath()) != FileCount) {
        failRound(state, "the pass left files out");
        return false;
    }
    return true;
}

// What one round measured; a time below 0 was not taken.
struct RoundFigures
{
    bool engineFirst = true;
    EnginePass engine;
    double rcloneSeconds = -1;
    double floorSeconds = -1;
};

void report(benchmark::State &state, const RoundFigures &round)
{
    const EnginePass &engine = round.engine;
    // Each round as it ends: the aggregates come only after the last one.
    std::fprintf(stderr,
                 "round (%lld transfers, engine %s): engine %.2f s, rclone %.2f s, libcurl %.2f s, "
                 "engine/rclone speed %.3f, engine/libcurl speed %.3f, engine peak %.1f MiB, "
                 "content writes %d, load %.1f\n",
                 static_cast<long long>(state.range(0)), round.engineFirst ? "first" : "last",
                 engine.seconds, round.rcloneSeconds, round.floorSeconds,
                 round.rcloneSeconds / engine.seconds, round.floorSeconds / engine.seconds,
                 engine.peakMiB, engine.contentWrites, loadAverage());
    state.SetIterationTime(engine.seconds);
    state.counters["engine_first"] = round.engineFirst ? 1 : 0;
    state.counters["files_per_s"] = FileCount / engine.seconds;
    state.counters["engine_peak_MiB"] = engine.peakMiB;
    state.counters["content_writes"] = engine.contentWrites;
    state.counters["content_write_ms"] = engine.contentWriteMs;
    state.counters["content_share_pct"] =
        100.0 * engine.contentWrites * engine.contentWriteMs / 1000.0 / engine.seconds;
    if (round.rcloneSeconds > 0) {
        state.counters["rclone_files_per_s"] = FileCount / round.rcloneSeconds;
        state.counters["engine_vs_rclone"] = round.rcloneSeconds / engine.seconds;
    }
    if (round.floorSeconds > 0) {
        state.counters["libcurl_files_per_s"] = FileCount / round.floorSeconds;
        state.counters["engine_vs_libcurl"] = round.floorSeconds / engine.seconds;
        state.counters["libcurl_vs_rclone"] = round.rcloneSeconds / round.floorSeconds;
    }
    state.counters["load_1min"] = loadAverage();
}

// The rounds played so far of one case, named by its direction and width.
int roundNumber(const std::string &direction, int transfers)
{
    static std::map<std::string, int> played;
    return played[direction + std::to_string(transfers)]++;
}

// The three turns of a round: the engine first in even rounds (engine,
// rclone, libcurl), last in odd ones (libcurl, rclone, engine). A turn that
// fails the round returns false, and the round ends there.
bool playTurns(bool engineFirst, const std::function<bool()> &engine,
               const std::function<bool()> &rclone, const std::function<bool()> &floor)
{
    return engineFirst ? engine() && rclone() && floor() : floor() && rclone() && engine();
}

// An engine pass as libcurl makes it again: its requests, the account they
// went to and, for uploads, where each file's bytes are.
struct PassRecord
{
    std::shared_ptr<BenchAccount> account;
    std::vector<webservice::RecordedRequest> requests;
    std::map<std::string, std::string> localFiles;
    // How often libcurl made the pass again: each time its uploads take
    // names of their own ("curl", "curl1", ...), or the service would
    // refuse them as already there.
    int replays = 0;
};

// libcurl makes the pass's requests again at the engine's width; downloads
// are made durable one by one, as the engine's are. The seconds it took, or
// a negative number when it failed.
double replaySeconds(PassRecord &pass, int transfers, bool downloads)
{
    QTemporaryDir scratch;
    const std::string prefix =
        "curl" + (pass.replays == 0 ? std::string() : std::to_string(pass.replays));
    ++pass.replays;
    CurlReplay replay(replayPlanFor(pass.account->confFilePath(), scratch.path(), prefix, downloads,
                                    pass.localFiles));
    QElapsedTimer clock;
    clock.start();
    return replay.replay(pass.requests, transfers) ? secondsOf(clock) : -1.0;
}

// The libcurl turn of a round: the pass the engine made last at this width
// (this round's when the engine went first, the previous round's otherwise).
bool floorTurn(benchmark::State &state, PassRecord &pass, int transfers, bool downloads,
               RoundFigures &round)
{
    if (pass.requests.empty()) {
        failRound(state, "no engine pass for libcurl to make again");
        return false;
    }
    round.floorSeconds = replaySeconds(pass, transfers, downloads);
    if (round.floorSeconds < 0) {
        failRound(state, "libcurl could not make the engine's requests");
        return false;
    }
    return true;
}

// One round down: the engine into an emptied root, rclone into an empty
// folder from the same front, and libcurl, in the round's order.
void BM_FirstSyncDown(benchmark::State &state)
{
    static std::map<int, PassRecord> lastPass;
    const int transfers = int(state.range(0));
    const std::shared_ptr<BenchAccount> &shared = downAccount(FolderCount);
    BenchAccount &account = *shared;
    account.conf().setParallelTransfers(transfers);
    const S3Endpoint &s3 = account.content().s3().endpoint();
    for (auto _ : state) {
        RoundFigures round;
        const int number = roundNumber("down", transfers);
        round.engineFirst = number % 2 == 0;
        PassRecord &pass = lastPass[transfers];
        const auto engine = [&] {
            forgetLocalSide(account);
            account.control().clearRequests();
            round.engine = runEngine(account);
            if (!engineRoundHeld(state, account, round.engine))
                return false;
            pass = {shared, account.control().requests(), {}};
            return true;
        };
        const auto rclone = [&] {
            QTemporaryDir target;
            round.rcloneSeconds =
                rcloneCopy(s3, QStringLiteral("bench:%1/%2").arg(s3.bucket, RcloneTree),
                           target.path(), transfers);
            if (round.rcloneSeconds > 0 && filesUnder(target.path()) == FileCount)
                return true;
            failRound(state, "rclone did not copy the objects");
            return false;
        };
        const auto floor = [&] { return floorTurn(state, pass, transfers, true, round); };
        const bool played = playTurns(round.engineFirst, engine, rclone, floor);
        // The pass of the last round holds the account no longer.
        if (number + 1 >= Rounds)
            lastPass.erase(transfers);
        if (!played)
            return;
        report(state, round);
    }
}

// Where each file of the tree is under the root, by its name.
std::map<std::string, std::string> filesUnderRoot(const QString &root)
{
    std::map<std::string, std::string> files;
    for (int folder = 0; folder < FolderCount; ++folder) {
        for (int file = 0; file < FilesPerFolder; ++file) {
            const int index = folder * FilesPerFolder + file;
            files[fileName(index).toStdString()] =
                VPath::join(root, treePath(folder, index)).toStdString();
        }
    }
    return files;
}

// One round up: the engine from a root holding the tree into an account
// whose rooms are empty, rclone from the same tree into the account's
// bucket through its front, and libcurl, in the round's order. libcurl's
// uploads go to the account of the pass it makes again, under names of
// their own.
void BM_FirstSyncUp(benchmark::State &state)
{
    static std::map<int, PassRecord> lastPass;
    const int transfers = int(state.range(0));
    const QString &source = rcloneSource();
    for (auto _ : state) {
        const int number = roundNumber("up", transfers);
        RoundFigures round;
        round.engineFirst = number % 2 == 0;
        const std::shared_ptr<BenchAccount> account = newAccount(transfers);
        // The engine's first pass over the empty root links the rooms to
        // their folders, as it does when the account is added; the files
        // come after it.
        if (!runEngine(*account).made)
            throw std::runtime_error("the engine's pass over the empty root did not finish");
        writeTree(account->rootPath());
        const S3Endpoint &s3 = account->content().s3().endpoint();
        PassRecord &pass = lastPass[transfers];
        const auto engine = [&] {
            account->control().clearRequests();
            round.engine = runEngine(*account);
            if (!engineRoundHeld(state, *account, round.engine))
                return false;
            pass = {account, account->control().requests(), filesUnderRoot(account->rootPath())};
            return true;
        };
        const auto rclone = [&] {
            round.rcloneSeconds = rcloneCopy(
                s3, source, QStringLiteral("bench:%1/rclone-up-%2").arg(s3.bucket).arg(number),
                transfers);
            if (round.rcloneSeconds > 0)
                return true;
            failRound(state, "rclone did not copy the files");
            return false;
        };
        const auto floor = [&] { return floorTurn(state, pass, transfers, false, round); };
        const bool played = playTurns(round.engineFirst, engine, rclone, floor);
        // The last round's account goes now, while s3rver still runs.
        if (number + 1 >= Rounds)
            lastPass.erase(transfers);
        if (!played)
            return;
        report(state, round);
    }
}

// All 10,000 in one folder, the engine alone.
void BM_FirstSyncDownOneFolder(benchmark::State &state)
{
    BenchAccount &account = *downAccount(1);
    account.conf().setParallelTransfers(int(state.range(0)));
    for (auto _ : state) {
        forgetLocalSide(account);
        const EnginePass engine = runEngine(account);
        if (!engineRoundHeld(state, account, engine))
            return;
        RoundFigures round;
        round.engine = engine;
        report(state, round);
    }
}

void interleavedRounds(benchmark::internal::Benchmark *benchmark)
{
    inRounds(benchmark->Arg(4)->Arg(1), Rounds);
}

BENCHMARK(BM_FirstSyncDown)->Apply(interleavedRounds);
BENCHMARK(BM_FirstSyncUp)->Apply(interleavedRounds);
BENCHMARK(BM_FirstSyncDownOneFolder)
    ->Arg(4)
    ->ArgName("transfers")
    ->Unit(benchmark::kSecond)
    ->UseManualTime()
    ->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], EngineChildArgument) == 0)
        return runEnginePass(argc, argv);
    return runSyncBenchmarks(argc, argv, [] { downAccounts().clear(); });
}
