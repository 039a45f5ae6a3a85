#pragma once

// libcurl making again the requests the engine made in a pass, through the
// same peers (the double and the S3 front) at the same width: every request
// the double recorded during the pass (listings, events, policies,
// completions), the S3 fetch each download was sent to, and the S3 form POST
// each upload policy asked for, spread over as many handles at once as the
// engine had transfers (one thread and one kept-alive handle each; a
// download's two requests, and an upload's policy, S3 POST and completion,
// stay on one handle, in that order). libcurl writes the downloaded bytes
// to a plain file and, when asked, makes each durable (fdatasync) before
// the next on its handle, as the engine must. Signing in and posting logs
// are not the transfer's and are left out.

#include "tools/peers/TestCertificateAuthority.h"
#include "tools/webservice/control/WebServiceControl.h"

#include <QElapsedTimer>
#include <QSettings>
#include <QString>

#include <curl/curl.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace curl_replay_detail {

inline size_t keepBody(char *data, size_t size, size_t count, void *body)
{
    static_cast<std::string *>(body)->append(data, size * count);
    return size * count;
}

inline size_t toFile(char *data, size_t size, size_t count, void *file)
{
    return std::fwrite(data, size, count, static_cast<FILE *>(file)) * size;
}

inline std::string xmlText(const std::string &xml, const std::string &element)
{
    const std::string open = "<" + element + ">";
    const size_t start = xml.find(open);
    if (start == std::string::npos)
        return {};
    const size_t from = start + open.size();
    const size_t end = xml.find("</" + element + ">", from);
    return end == std::string::npos ? std::string() : xml.substr(from, end - from);
}

} // namespace curl_replay_detail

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
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &curl_replay_detail::keepBody);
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
        curl_easy_setopt(curl_.get(), CURLOPT_WRITEFUNCTION, &curl_replay_detail::toFile);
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
        const std::string uuid = curl_replay_detail::xmlText(body_, "uuid");
        const std::string bucket = curl_replay_detail::xmlText(body_, "s3bucket");
        const std::vector<std::pair<std::string, std::string>> fields = {
            {"AWSAccessKeyId", curl_replay_detail::xmlText(body_, "s3accesskey")},
            {"acl", "private"},
            {"filename", renamed(*name)},
            {"key", curl_replay_detail::xmlText(body_, "key")},
            {"policy", curl_replay_detail::xmlText(body_, "policy")},
            {"signature", curl_replay_detail::xmlText(body_, "sig")},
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

// The plan of a replay against the account whose configuration file is
// confPath, writing downloads under scratchPath; uploaded names take
// uploadPrefix in place of "file".
inline ReplayPlan replayPlanFor(const QString &confPath, const QString &scratchPath,
                                const std::string &uploadPrefix, bool syncDownloads,
                                const std::map<std::string, std::string> &localFiles)
{
    QSettings conf(confPath, QSettings::IniFormat);
    ReplayPlan plan;
    plan.apiBase =
        "https://" + conf.value(QStringLiteral("debug/master_domain")).toString().toStdString();
    plan.s3Domain = conf.value(QStringLiteral("debug/s3_domain")).toString().toStdString();
    plan.scratchPath = scratchPath;
    plan.caBundle = TestCertificateAuthority::applicationAuthority().caBundlePath().toStdString();
    plan.uploadPrefix = uploadPrefix;
    plan.syncDownloads = syncDownloads;
    plan.localFiles = localFiles;
    return plan;
}
