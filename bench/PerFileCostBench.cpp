// The engine's own cost per file: one pass that brings 1,000 small files
// (1-64 KiB, 10 folders in 4 rooms) down from the web-service double, or up
// to it, with s3rver behind the double's S3 front on loopback; beside it,
// libcurl in this process making the same requests through the same peers
// at the same width: every request the double recorded during the pass
// (listings, events, policies, completions), the S3 fetch each download was
// sent to, and the S3 form POST each upload policy asked for, spread over as
// many handles at once as the engine had transfers (one thread and one
// kept-alive handle each; a download's two requests, and an upload's
// policy, S3 POST and completion, stay on one handle, in that order).
// libcurl writes the downloaded bytes to a plain file and does nothing
// else; the engine stages, verifies, syncs and records them. For downloads
// the replay runs twice: as it is ("libcurl_share"), and with each file
// made durable (fdatasync) before the next on its handle, as the engine
// must ("libcurl_and_fdatasync_share"). "libcurl_connections" counts the
// connections the replay opened, each with its TLS handshake.
// The engine runs with one transfer at a time and with four files moving
// at once; the replay with one handle and with four.
// Each round is a fresh account. The order alternates by round: in even
// rounds the engine's pass comes first and libcurl replays it after; in odd
// rounds libcurl first replays the previous round's pass on that round's
// account ("replay_first" 1), then the engine makes its pass on a new one.
// "engine_ms_per_file" and "libcurl_ms_per_file" are the pass and the
// replay divided by the file count, "libcurl_share" the libcurl time over
// the engine's (1 would be no cost of our own). Five rounds, with their
// min, median and max. A round that fails fails the run.
#include "bench/SyncBenchSupport.h"
#include "core/base/VPath.h"
#include "tools/peers/TestCertificateAuthority.h"
#include "tools/webcontent/ContentService.h"
#include "tools/webservice/control/WebServiceControl.h"

#include <QElapsedTimer>
#include <QSettings>

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int FolderCount = 10;
constexpr int FilesPerFolder = 100;
constexpr int FileCount = FolderCount * FilesPerFolder;
constexpr int Rounds = 5;
QString fileName(int index)
{
    return QStringLiteral("file %1.txt").arg(index);
}

void addFolders(BenchAccount &account)
{
    for (qsizetype r = 1; r < RoomNames.size(); ++r)
        account.remote().mkdir(RoomNames.at(r));
    for (int folder = 0; folder < FolderCount; ++folder)
        account.remote().mkdir(folderName(folder));
}

size_t keepBody(char *data, size_t size, size_t count, void *body)
{
    static_cast<std::string *>(body)->append(data, size * count);
    return size * count;
}

size_t toFile(char *data, size_t size, size_t count, void *file)
{
    return std::fwrite(data, size, count, static_cast<FILE *>(file)) * size;
}

std::string xmlText(const std::string &xml, const std::string &element)
{
    const std::string open = "<" + element + ">";
    const size_t start = xml.find(open);
    if (start == std::string::npos)
        return {};
    const size_t from = start + open.size();
    const size_t end = xml.find("</" + element + ">", from);
    return end == std::string::npos ? std::string() : xml.substr(from, end - from);
}

// What every handle of a replay shares, read only while it runs.
struct ReplayPlan
{
    std::string apiBase;
    std::string s3Domain;
    QString scratchPath;
    std::string caBundle;
    // Takes the place of "file" in the names of uploaded files, so that
    // they do not meet the engine's (nor an earlier replay's).
    std::string uploadPrefix = "curl";
    // Each downloaded file is made durable before the handle goes on.
    bool syncDownloads = false;
    // The local file of each name, for the uploads.
    std::map<std::string, std::string> localFiles;
    // The engine's completion of each uploaded file name.
    std::map<std::string, const webservice::ServiceRequest *> completions;
};

// One unit of the replay: one file's requests, or one other request.
struct ReplayJob
{
    enum class Kind
    {
        Get,
        Download,
        Upload
    };
    Kind kind = Kind::Get;
    const webservice::RecordedRequest *entry = nullptr;
};

// One libcurl handle, kept for the whole replay so that its connections
// to the double and to the S3 front are reused, as the engine's are.
class CurlLane
{
public:
    CurlLane(const ReplayPlan &plan, int number)
        : curl_(curl_easy_init(), &curl_easy_cleanup)
        , plan_(plan)
        , downloadPath_(
              QFile::encodeName(plan.scratchPath + QStringLiteral("/curl-download-%1").arg(number)))
    {}

    bool run(const ReplayJob &job)
    {
        switch (job.kind) {
        case ReplayJob::Kind::Download:
            return download(job.entry->request);
        case ReplayJob::Kind::Upload:
            return upload(job.entry->request);
        case ReplayJob::Kind::Get:
            break;
        }
        const Headers headers = headersOf(job.entry->request, true);
        prepare(plan_.apiBase + job.entry->request.target, headers.get());
        return perform() != 0;
    }

    long connects() const { return connects_; }
    double syncSeconds() const { return syncSeconds_; }

private:
    using Headers = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

    std::string renamed(std::string text) const
    {
        const std::string &prefix = plan_.uploadPrefix;
        for (size_t at = text.find("file%20"); at != std::string::npos;
             at = text.find("file%20", at + prefix.size()))
            text.replace(at, 4, prefix);
        for (size_t at = text.find("file "); at != std::string::npos;
             at = text.find("file ", at + prefix.size()))
            text.replace(at, 4, prefix);
        return text;
    }

    static Headers headersOf(const webservice::ServiceRequest &request, bool session)
    {
        Headers headers(nullptr, &curl_slist_free_all);
        for (const auto &[name, value] : request.headers) {
            // libcurl makes these of its own, as it does for the engine.
            if (name == "Host" || name == "Accept" || name == "Content-Length" ||
                name == "Content-Type" || name == "Accept-Encoding")
                continue;
            if (!session && (name == "Cookie" || name == "X-UserID"))
                continue;
            headers.reset(curl_slist_append(headers.release(), (name + ": " + value).c_str()));
        }
        return headers;
    }

    void prepare(const std::string &url, curl_slist *headers)
    {
        CURL *curl = curl_.get();
        curl_easy_reset(curl);
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_CAINFO, plan_.caBundle.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        // Every encoding libcurl can decode, as the engine asks.
        curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
        body_.clear();
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &keepBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body_);
    }

    long perform()
    {
        long status = 0;
        long connects = 0;
        if (curl_easy_perform(curl_.get()) != CURLE_OK ||
            curl_easy_getinfo(curl_.get(), CURLINFO_RESPONSE_CODE, &status) != CURLE_OK)
            return 0;
        if (curl_easy_getinfo(curl_.get(), CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK)
            connects_ += connects;
        return status;
    }

    bool download(const webservice::ServiceRequest &request)
    {
        const Headers headers = headersOf(request, true);
        prepare(plan_.apiBase + request.target, headers.get());
        if (perform() / 100 != 3)
            return false;
        char *location = nullptr;
        curl_easy_getinfo(curl_.get(), CURLINFO_REDIRECT_URL, &location);
        if (!location)
            return false;
        const std::string target = location;
        const Headers plain = headersOf(request, false);
        prepare(target, plain.get());
        FILE *file = std::fopen(downloadPath_.constData(), "wb");
        if (!file)
            return false;
        curl_easy_setopt(curl_.get(), CURLOPT_WRITEFUNCTION, &toFile);
        curl_easy_setopt(curl_.get(), CURLOPT_WRITEDATA, file);
        const long status = perform();
        bool synced = true;
        if (plan_.syncDownloads) {
            // What the disk alone asks of the engine's download: the bytes
            // made durable before the record.
            QElapsedTimer clock;
            clock.start();
            synced = std::fflush(file) == 0 && ::fdatasync(::fileno(file)) == 0;
            syncSeconds_ += double(clock.nsecsElapsed()) / 1e9;
        }
        std::fclose(file);
        return status == 200 && synced;
    }

    // The policy, the S3 form POST and the completion of one file.
    bool upload(const webservice::ServiceRequest &request)
    {
        const std::string *name = request.queryItem("files[][filename]");
        if (!name)
            return false;
        const auto completion = plan_.completions.find(*name);
        const auto local = plan_.localFiles.find(*name);
        if (completion == plan_.completions.end() || local == plan_.localFiles.end())
            return false;
        const Headers headers = headersOf(request, true);
        prepare(plan_.apiBase + renamed(request.target), headers.get());
        if (perform() != 200)
            return false;
        const std::string uuid = xmlText(body_, "uuid");
        const std::string bucket = xmlText(body_, "s3bucket");
        const std::vector<std::pair<std::string, std::string>> fields = {
            {"AWSAccessKeyId", xmlText(body_, "s3accesskey")},
            {"acl", "private"},
            {"filename", renamed(*name)},
            {"key", xmlText(body_, "key")},
            {"policy", xmlText(body_, "policy")},
            {"signature", xmlText(body_, "sig")},
            {"success_action_status", "201"}};
        return sendToS3(bucket, fields, local->second) && complete(*completion->second, uuid);
    }

    bool sendToS3(const std::string &bucket,
                  const std::vector<std::pair<std::string, std::string>> &fields,
                  const std::string &path)
    {
        if (path.empty())
            return false;
        const Headers headers(curl_slist_append(nullptr, "Expect:"), &curl_slist_free_all);
        prepare("https://" + bucket + "." + plan_.s3Domain, headers.get());
        curl_mime *form = curl_mime_init(curl_.get());
        for (const auto &[name, value] : fields) {
            curl_mimepart *part = curl_mime_addpart(form);
            curl_mime_name(part, name.c_str());
            curl_mime_data(part, value.c_str(), CURL_ZERO_TERMINATED);
        }
        curl_mimepart *file = curl_mime_addpart(form);
        curl_mime_name(file, "file");
        curl_mime_filedata(file, path.c_str());
        curl_mime_filename(file, fields[2].second.c_str());
        curl_easy_setopt(curl_.get(), CURLOPT_MIMEPOST, form);
        const long status = perform();
        curl_mime_free(form);
        return status == 201;
    }

    bool complete(const webservice::ServiceRequest &request, const std::string &uuid)
    {
        const Headers headers = headersOf(request, true);
        prepare(plan_.apiBase + request.target, headers.get());
        curl_mime *form = curl_mime_init(curl_.get());
        for (const auto &[name, value] : request.form) {
            const std::string sent = name == "files[][uuid]" ? uuid : renamed(value);
            curl_mimepart *part = curl_mime_addpart(form);
            curl_mime_name(part, name.c_str());
            curl_mime_data(part, sent.c_str(), CURL_ZERO_TERMINATED);
        }
        curl_easy_setopt(curl_.get(), CURLOPT_MIMEPOST, form);
        const long status = perform();
        curl_mime_free(form);
        return status == 200;
    }

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl_;
    const ReplayPlan &plan_;
    QByteArray downloadPath_;
    std::string body_;
    double syncSeconds_ = 0;
    long connects_ = 0;
};

// The engine's requests made again by libcurl on as many handles at once as
// the engine had transfers.
class CurlReplay
{
public:
    explicit CurlReplay(ReplayPlan plan)
        : plan_(std::move(plan))
    {}

    // Makes every recorded request again, width at a time. An upload's
    // completion goes with its policy; signing in and posting logs are not
    // the transfer's and are left out.
    bool replay(const std::vector<webservice::RecordedRequest> &recorded, int width)
    {
        std::vector<ReplayJob> jobs;
        for (const webservice::RecordedRequest &entry : recorded) {
            if (entry.route.find("uploads.create") != std::string::npos) {
                if (const std::string *file = entry.request.field("files[][filename]"))
                    plan_.completions[*file] = &entry.request;
            } else if (entry.route == "document_revisions.download") {
                jobs.push_back({ReplayJob::Kind::Download, &entry});
            } else if (entry.route.find("uploads.new") != std::string::npos) {
                jobs.push_back({ReplayJob::Kind::Upload, &entry});
            } else if (entry.request.method == "GET") {
                jobs.push_back({ReplayJob::Kind::Get, &entry});
            }
        }
        std::atomic<size_t> next{0};
        std::atomic<bool> failed{false};
        std::vector<std::unique_ptr<CurlLane>> lanes;
        for (int lane = 0; lane < width; ++lane)
            lanes.push_back(std::make_unique<CurlLane>(plan_, lane));
        std::vector<std::thread> threads;
        for (const std::unique_ptr<CurlLane> &lane : lanes) {
            threads.emplace_back([&, current = lane.get()] {
                for (size_t at = next++; at < jobs.size() && !failed; at = next++) {
                    if (current->run(jobs[at]))
                        continue;
                    failed = true;
                    const webservice::RecordedRequest &entry = *jobs[at].entry;
                    std::fprintf(stderr, "libcurl could not make %s %s (%s)\n",
                                 entry.request.method.c_str(), entry.request.target.c_str(),
                                 entry.route.c_str());
                }
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        connects_ = 0;
        syncSeconds_ = 0;
        for (const std::unique_ptr<CurlLane> &lane : lanes) {
            connects_ += lane->connects();
            syncSeconds_ += lane->syncSeconds();
        }
        return !failed;
    }

    // The connections (each with its TLS handshake) the last replay opened.
    long connects() const { return connects_; }
    // The time the last replay's handles together spent making downloaded
    // bytes durable.
    double syncSeconds() const { return syncSeconds_; }

private:
    ReplayPlan plan_;
    double syncSeconds_ = 0;
    long connects_ = 0;
};

double secondsOf(const QElapsedTimer &clock)
{
    return double(clock.nsecsElapsed()) / 1e9;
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
    QSettings conf(pass.account->confFilePath(), QSettings::IniFormat);
    ReplayPlan plan;
    plan.apiBase =
        "https://" + conf.value(QStringLiteral("debug/master_domain")).toString().toStdString();
    plan.s3Domain = conf.value(QStringLiteral("debug/s3_domain")).toString().toStdString();
    plan.scratchPath = pass.scratch->path();
    plan.caBundle = TestCertificateAuthority::applicationAuthority().caBundlePath().toStdString();
    plan.uploadPrefix = "curl" + (pass.replays == 0 ? std::string() : std::to_string(pass.replays));
    plan.syncDownloads = syncDownloads;
    plan.localFiles = pass.localFiles;
    return plan;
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
    // The last round's account goes now, while its s3rver still runs.
    if (number + 1 < Rounds)
        previous[name] = std::move(pass);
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

double smallest(const std::vector<double> &values)
{
    return *std::min_element(values.begin(), values.end());
}

double largest(const std::vector<double> &values)
{
    return *std::max_element(values.begin(), values.end());
}

void rounds(benchmark::internal::Benchmark *benchmark)
{
    benchmark->Arg(1)
        ->Arg(4)
        ->ArgName("transfers")
        ->Unit(benchmark::kSecond)
        ->UseManualTime()
        ->Iterations(1)
        ->Repetitions(Rounds)
        ->ComputeStatistics("min", smallest)
        ->ComputeStatistics("max", largest);
}

} // namespace

BENCHMARK(BM_PerFileDown)->Apply(rounds);
BENCHMARK(BM_PerFileUp)->Apply(rounds);

int main(int argc, char **argv)
{
    return runSyncBenchmarks(argc, argv);
}
