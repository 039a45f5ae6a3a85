// The engine's own cost per file: one pass that brings 1,000 small files
// (1-64 KiB, 10 folders in 4 rooms) down from the web-service double, or up
// to it, with s3rver behind the double's S3 front on loopback; beside it,
// libcurl in this process making the same requests through the same peers
// at the same width (bench/CurlReplay.h). libcurl writes the downloaded bytes to a plain file and
// does nothing else; the engine stages, verifies, syncs and records them. For downloads the replay
// runs twice: as it is ("libcurl_share"), and with each file made durable (fdatasync) before the
// next on its handle, as the engine must ("libcurl_and_fdatasync_share"). "libcurl_connections"
// counts the connections the replay opened, each with its TLS handshake. The engine runs with one
// transfer at a time and with four files moving at once; the replay with one handle and with four.
// Each round is a fresh account. The order alternates by round: in even
// rounds the engine's pass comes first and libcurl replays it after; in odd
// rounds libcurl first replays the previous round's pass on that round's
// account ("replay_first" 1), then the engine makes its pass on a new one.
// "engine_ms_per_file" and "libcurl_ms_per_file" are the pass and the
// replay divided by the file count, "libcurl_share" the libcurl time over
// the engine's (1 would be no cost of our own). Five rounds, with their
// min, median and max. A round that fails fails the run.
#include "bench/CurlReplay.h"
#include "bench/SyncBenchSupport.h"
#include "core/base/VPath.h"
#include "tools/webcontent/ContentService.h"

#include <QElapsedTimer>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int FolderCount = 10;
constexpr int FilesPerFolder = 100;
constexpr int FileCount = FolderCount * FilesPerFolder;
constexpr int Rounds = 5;

void addFolders(BenchAccount &account)
{
    for (qsizetype r = 1; r < RoomNames.size(); ++r)
        account.remote().mkdir(RoomNames.at(r));
    for (int folder = 0; folder < FolderCount; ++folder)
        account.remote().mkdir(folderName(folder));
}

// One round's account after its engine pass: what libcurl needs to make
// the pass's requests again, now or in the next round.
struct PassRecord
{
    std::unique_ptr<BenchAccount> account;
    std::vector<webservice::RecordedRequest> recorded;
    std::map<std::string, std::string> localFiles;
    std::unique_ptr<QTemporaryDir> scratch;
    int replays = 0;
    double engineSeconds = 0;
};

struct ReplayFigures
{
    bool made = false;
    double seconds = 0;
    double syncedSeconds = 0;
    double syncSeconds = 0;
    long connects = 0;
};

ReplayPlan planFor(PassRecord &pass, bool syncDownloads)
{
    return replayPlanFor(pass.account->confFilePath(), pass.scratch->path(),
                         "curl" +
                             (pass.replays == 0 ? std::string() : std::to_string(pass.replays)),
                         syncDownloads, pass.localFiles);
}

// libcurl makes the pass's requests again at that width: once as they are,
// and for downloads once more with each file made durable.
ReplayFigures replayPass(PassRecord &pass, int width, bool downloads)
{
    ReplayFigures figures;
    CurlReplay plain(planFor(pass, false));
    ++pass.replays;
    QElapsedTimer clock;
    clock.start();
    if (!plain.replay(pass.recorded, width))
        return figures;
    figures.seconds = secondsOf(clock);
    figures.connects = plain.connects();
    if (downloads) {
        CurlReplay synced(planFor(pass, true));
        clock.restart();
        if (!synced.replay(pass.recorded, width))
            return figures;
        figures.syncedSeconds = secondsOf(clock);
        figures.syncSeconds = synced.syncSeconds();
    }
    figures.made = true;
    return figures;
}

void report(benchmark::State &state, double engineSeconds, const ReplayFigures &curl,
            bool replayFirst)
{
    state.SetIterationTime(engineSeconds);
    state.counters["replay_first"] = replayFirst ? 1 : 0;
    state.counters["libcurl_connections"] = double(curl.connects);
    state.counters["engine_ms_per_file"] = engineSeconds * 1000.0 / FileCount;
    state.counters["libcurl_ms_per_file"] = curl.seconds * 1000.0 / FileCount;
    state.counters["libcurl_share"] = curl.seconds / engineSeconds;
    if (curl.syncedSeconds > 0) {
        state.counters["fdatasync_ms_per_file"] = curl.syncSeconds * 1000.0 / FileCount;
        state.counters["libcurl_and_fdatasync_ms_per_file"] =
            curl.syncedSeconds * 1000.0 / FileCount;
        state.counters["libcurl_and_fdatasync_share"] = curl.syncedSeconds / engineSeconds;
    }
}

std::unique_ptr<BenchAccount> newAccount()
{
    auto account = std::make_unique<BenchAccount>();
    if (!account->isReady())
        throw std::runtime_error("the harness did not start");
    addFolders(*account);
    return account;
}

PassRecord passDown(int transfers)
{
    PassRecord pass;
    pass.account = newAccount();
    BenchAccount &account = *pass.account;
    for (int folder = 0; folder < FolderCount; ++folder) {
        const auto place = account.remote().find(folderName(folder));
        for (int file = 0; file < FilesPerFolder; ++file) {
            const int index = folder * FilesPerFolder + file;
            account.content().seedDocument(place.roomId, place.folderId,
                                           fileName(index).toStdString(), smallContent(index));
        }
    }
    account.control().clearRequests();
    account.conf().setParallelTransfers(transfers);
    QElapsedTimer clock;
    clock.start();
    account.startEngine();
    account.tick();
    pass.engineSeconds = secondsOf(clock);
    return pass;
}

PassRecord passUp(int transfers)
{
    PassRecord pass;
    pass.account = newAccount();
    BenchAccount &account = *pass.account;
    account.conf().setParallelTransfers(transfers);
    account.startEngine();
    account.tick();
    for (int folder = 0; folder < FolderCount; ++folder) {
        for (int file = 0; file < FilesPerFolder; ++file) {
            const int index = folder * FilesPerFolder + file;
            const QString path = VPath::join(folderName(folder), fileName(index));
            account.local().write(path, smallContent(index));
            pass.localFiles[fileName(index).toStdString()] =
                VPath::join(account.rootPath(), path).toStdString();
        }
    }
    account.control().clearRequests();
    QElapsedTimer clock;
    clock.start();
    account.timers().rescanIn.storeRelease(0);
    account.timers().syncIn.storeRelease(0);
    account.tick();
    pass.engineSeconds = secondsOf(clock);
    return pass;
}

// One round: the engine's pass on a new account and libcurl's replay, the
// replay first in odd rounds (of the previous round's pass). The round's
// pass is kept for the next round.
void playRound(benchmark::State &state, bool downloads)
{
    static std::map<std::string, PassRecord> previous;
    static std::map<std::string, int> played;
    const int width = int(state.range(0));
    const std::string name = (downloads ? "down" : "up") + std::to_string(width);
    const int number = played[name]++;
    const auto earlier = previous.find(name);
    const bool replayFirst = number % 2 == 1 && earlier != previous.end();
    ReplayFigures curl;
    if (replayFirst) {
        curl = replayPass(earlier->second, width, downloads);
        previous.erase(earlier);
    }
    PassRecord pass = downloads ? passDown(width) : passUp(width);
    pass.scratch = std::make_unique<QTemporaryDir>();
    if (!sidesAgree(state, *pass.account))
        return;
    pass.recorded = pass.account->control().requests();
    if (!replayFirst)
        curl = replayPass(pass, width, downloads);
    if (!curl.made) {
        failRound(state, "libcurl could not make the engine's requests");
        return;
    }
    report(state, pass.engineSeconds, curl, replayFirst);
    // The last rounds' accounts go now, while s3rver still runs.
    if (number + 1 < Rounds)
        previous[name] = std::move(pass);
    else
        previous.erase(name);
}

void BM_PerFileDown(benchmark::State &state)
{
    for (auto _ : state)
        playRound(state, true);
}

void BM_PerFileUp(benchmark::State &state)
{
    for (auto _ : state)
        playRound(state, false);
}

void rounds(benchmark::internal::Benchmark *benchmark)
{
    inRounds(benchmark->Arg(1)->Arg(4), Rounds);
}

} // namespace

BENCHMARK(BM_PerFileDown)->Apply(rounds);
BENCHMARK(BM_PerFileUp)->Apply(rounds);

int main(int argc, char **argv)
{
    return runSyncBenchmarks(argc, argv);
}
