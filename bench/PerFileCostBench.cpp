// The engine's own cost per file: one pass that brings 1,000 small files
// (1-64 KiB, 10 folders in 4 rooms) down from the web-service double, or up
// to it, with s3rver behind the double's S3 front on loopback; beside it,
// in the same account, libcurl in this process making the same requests
// through the same peers on one handle: every request the double recorded
// during the pass (listings, events, policies, completions), the S3 fetch
// each download was sent to, and the S3 form POST each upload policy
// asked for. libcurl writes the downloaded bytes to a plain file and does
// nothing else; the engine stages, verifies, syncs and records them.
// "fdatasync_ms_per_file" is what making each downloaded file durable
// costs on this disk (timed apart, after libcurl wrote it), and
// "libcurl_and_fdatasync_share" compares libcurl plus that sync with the
// engine. "libcurl_connections" counts the connections the replay opened,
// each with its TLS handshake.
// The engine runs with one transfer at a time, like libcurl's one handle,
// and with four files moving at once.
// Each round is a fresh account; "engine_ms_per_file" and
// "libcurl_ms_per_file" are the pass and the replay divided by the file
// count, "libcurl_share" the libcurl time over the engine's (1 would be
// no cost of our own). Five rounds, with their min, median and max.
#include "bench/SyncBenchSupport.h"
#include "core/base/VPath.h"
#include "tools/peers/TestCertificateAuthority.h"
#include "tools/webcontent/ContentService.h"
#include "tools/webservice/control/WebServiceControl.h"

#include <QElapsedTimer>
#include <QSettings>

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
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

// One libcurl handle, kept for the whole replay so that its connections
// to the double and to the S3 front are reused, as the engine's are.
class CurlReplay
{
public:
    CurlReplay(std::string apiBase, std::string s3Domain, QString rootPath)
        : curl_(curl_easy_init(), &curl_easy_cleanup)
        , apiBase_(std::move(apiBase))
        , s3Domain_(std::move(s3Domain))
        , rootPath_(std::move(rootPath))
        , caBundle_(TestCertificateAuthority::applicationAuthority().caBundlePath().toStdString())
    {}

    // Makes every recorded request again; names in upload requests get
    // "curl " in place of "file " so that they do not meet the engine's.
    bool replay(const std::vector<webservice::RecordedRequest> &recorded)
    {
        for (const webservice::RecordedRequest &entry : recorded) {
            if (!replayOne(entry)) {
                std::fprintf(stderr, "libcurl could not make %s %s (%s)\n",
                             entry.request.method.c_str(), entry.request.target.c_str(),
                             entry.route.c_str());
                return false;
            }
        }
        return true;
    }

    // The connections (each with its TLS handshake) the replay opened.
    long connects() const { return connects_; }
    // The time the replay spent making downloaded bytes durable.
    double syncSeconds() const { return syncSeconds_; }

    // The file that an upload of that name sends.
    void addLocalFile(const std::string &name, const std::string &path)
    {
        localFiles_[name] = path;
    }

private:
    using Headers = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

    static std::string renamed(std::string text)
    {
        for (size_t at = text.find("file%20"); at != std::string::npos;
             at = text.find("file%20", at + 1))
            text.replace(at, 4, "curl");
        for (size_t at = text.find("file "); at != std::string::npos;
             at = text.find("file ", at + 1))
            text.replace(at, 4, "curl");
        return text;
    }

    static bool isUploadRoute(const std::string &route)
    {
        return route.find("uploads.") != std::string::npos;
    }

    Headers headersOf(const webservice::ServiceRequest &request, bool session) const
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
        curl_easy_setopt(curl, CURLOPT_CAINFO, caBundle_.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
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

    bool replayOne(const webservice::RecordedRequest &entry)
    {
        const webservice::ServiceRequest &request = entry.request;
        if (entry.route == "document_revisions.download")
            return download(request);
        if (entry.route.find("uploads.new") != std::string::npos)
            return askPolicy(request);
        if (entry.route.find("uploads.create") != std::string::npos)
            return complete(request);
        if (request.method != "GET")
            return true; // signing in, posting logs: not the transfer's
        const Headers headers = headersOf(request, true);
        prepare(apiBase_ + request.target, headers.get());
        return perform() != 0;
    }

    bool download(const webservice::ServiceRequest &request)
    {
        const Headers headers = headersOf(request, true);
        prepare(apiBase_ + request.target, headers.get());
        if (perform() / 100 != 3)
            return false;
        char *location = nullptr;
        curl_easy_getinfo(curl_.get(), CURLINFO_REDIRECT_URL, &location);
        if (!location)
            return false;
        const std::string target = location;
        const Headers plain = headersOf(request, false);
        prepare(target, plain.get());
        const QByteArray path = QFile::encodeName(rootPath_ + QStringLiteral("/curl-download"));
        FILE *file = std::fopen(path.constData(), "wb");
        if (!file)
            return false;
        curl_easy_setopt(curl_.get(), CURLOPT_WRITEFUNCTION, &toFile);
        curl_easy_setopt(curl_.get(), CURLOPT_WRITEDATA, file);
        const long status = perform();
        // What the disk alone asks of the engine's download: the bytes made
        // durable before the record. Timed apart from libcurl's requests.
        QElapsedTimer clock;
        clock.start();
        const bool synced = std::fflush(file) == 0 && ::fdatasync(::fileno(file)) == 0;
        syncSeconds_ += double(clock.nsecsElapsed()) / 1e9;
        std::fclose(file);
        return status == 200 && synced;
    }

    bool askPolicy(const webservice::ServiceRequest &request)
    {
        const Headers headers = headersOf(request, true);
        prepare(apiBase_ + renamed(request.target), headers.get());
        const std::string *name = request.queryItem("files[][filename]");
        if (!name || perform() != 200)
            return false;
        uuids_[*name] = xmlText(body_, "uuid");
        const std::string bucket = xmlText(body_, "s3bucket");
        std::vector<std::pair<std::string, std::string>> fields = {
            {"AWSAccessKeyId", xmlText(body_, "s3accesskey")},
            {"acl", "private"},
            {"filename", ""},
            {"key", xmlText(body_, "key")},
            {"policy", xmlText(body_, "policy")},
            {"signature", xmlText(body_, "sig")},
            {"success_action_status", "201"}};
        fields[2].second = renamed(*name);
        const auto local = localFiles_.find(*name);
        return local != localFiles_.end() && sendToS3(bucket, fields, local->second);
    }

    bool sendToS3(const std::string &bucket,
                  const std::vector<std::pair<std::string, std::string>> &fields,
                  const std::string &path)
    {
        if (path.empty())
            return false;
        const Headers headers(curl_slist_append(nullptr, "Expect:"), &curl_slist_free_all);
        prepare("https://" + bucket + "." + s3Domain_, headers.get());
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

    bool complete(const webservice::ServiceRequest &request)
    {
        // The engine asks for several policies ahead of their completions,
        // not always in the order it completes them: each completion takes
        // the upload asked for its file.
        const std::string *file = request.field("files[][filename]");
        const auto asked = file ? uuids_.find(*file) : uuids_.end();
        if (asked == uuids_.end())
            return false;
        const std::string uuid = asked->second;
        uuids_.erase(asked);
        const Headers headers = headersOf(request, true);
        prepare(apiBase_ + request.target, headers.get());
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
    std::string apiBase_;
    std::string s3Domain_;
    QString rootPath_;
    std::string caBundle_;
    std::string body_;
    // The upload asked for each file name, until its completion.
    std::map<std::string, std::string> uuids_;
    double syncSeconds_ = 0;
    long connects_ = 0;
    // The local file of each name, for the uploads.
    std::map<std::string, std::string> localFiles_;
};

CurlReplay replayFor(BenchAccount &account, const QTemporaryDir &scratch)
{
    QSettings conf(account.confFilePath(), QSettings::IniFormat);
    return CurlReplay(
        "https://" + conf.value(QStringLiteral("debug/master_domain")).toString().toStdString(),
        conf.value(QStringLiteral("debug/s3_domain")).toString().toStdString(), scratch.path());
}

void report(benchmark::State &state, double engineSeconds, double totalCurlSeconds,
            double syncSeconds, long connects)
{
    state.counters["libcurl_connections"] = double(connects);
    const double curlSeconds = totalCurlSeconds - syncSeconds;
    state.SetIterationTime(engineSeconds);
    state.counters["engine_ms_per_file"] = engineSeconds * 1000.0 / FileCount;
    state.counters["libcurl_ms_per_file"] = curlSeconds * 1000.0 / FileCount;
    state.counters["libcurl_share"] = curlSeconds / engineSeconds;
    if (syncSeconds > 0) {
        state.counters["fdatasync_ms_per_file"] = syncSeconds * 1000.0 / FileCount;
        state.counters["libcurl_and_fdatasync_share"] = totalCurlSeconds / engineSeconds;
    }
}

double secondsOf(const QElapsedTimer &clock)
{
    return double(clock.nsecsElapsed()) / 1e9;
}

// After the engine's pass: libcurl makes the requests the engine made, and
// both times are reported.
void compareWithCurl(benchmark::State &state, BenchAccount &account, CurlReplay &curl,
                     double engineSeconds)
{
    if (!sidesAgree(state, account))
        return;
    const std::vector<webservice::RecordedRequest> recorded = account.control().requests();
    QElapsedTimer clock;
    clock.start();
    const bool replayed = curl.replay(recorded);
    const double curlSeconds = secondsOf(clock);
    if (!replayed) {
        state.SkipWithError("libcurl could not make the engine's requests");
        return;
    }
    report(state, engineSeconds, curlSeconds, curl.syncSeconds(), curl.connects());
}

void BM_PerFileDown(benchmark::State &state)
{
    for (auto _ : state) {
        BenchAccount account;
        if (!account.isReady())
            throw std::runtime_error("the harness did not start");
        addFolders(account);
        for (int folder = 0; folder < FolderCount; ++folder) {
            const auto place = account.remote().find(folderName(folder));
            for (int file = 0; file < FilesPerFolder; ++file) {
                const int index = folder * FilesPerFolder + file;
                account.content().seedDocument(place.roomId, place.folderId,
                                               fileName(index).toStdString(), smallContent(index));
            }
        }
        account.control().clearRequests();
        account.conf().setParallelTransfers(int(state.range(0)));
        QElapsedTimer clock;
        clock.start();
        account.startEngine();
        account.tick();
        const double engineSeconds = secondsOf(clock);
        QTemporaryDir scratch;
        CurlReplay curl = replayFor(account, scratch);
        compareWithCurl(state, account, curl, engineSeconds);
    }
}

void BM_PerFileUp(benchmark::State &state)
{
    for (auto _ : state) {
        BenchAccount account;
        if (!account.isReady())
            throw std::runtime_error("the harness did not start");
        addFolders(account);
        account.conf().setParallelTransfers(int(state.range(0)));
        account.startEngine();
        account.tick();
        QTemporaryDir scratch;
        CurlReplay curl = replayFor(account, scratch);
        for (int folder = 0; folder < FolderCount; ++folder) {
            for (int file = 0; file < FilesPerFolder; ++file) {
                const int index = folder * FilesPerFolder + file;
                const QString path = VPath::join(folderName(folder), fileName(index));
                account.local().write(path, smallContent(index));
                curl.addLocalFile(fileName(index).toStdString(),
                                  VPath::join(account.rootPath(), path).toStdString());
            }
        }
        account.control().clearRequests();
        QElapsedTimer clock;
        clock.start();
        account.timers().rescanIn.storeRelease(0);
        account.timers().syncIn.storeRelease(0);
        account.tick();
        const double engineSeconds = secondsOf(clock);
        compareWithCurl(state, account, curl, engineSeconds);
    }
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
