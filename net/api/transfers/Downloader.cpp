/*
 * Brings a document's content to a local path in two phases, which getFile runs back to back.
 * fetchInto picks the request and streams the answer into a staging file, discarding that file on
 * any failure. place then commits it against the expected size and SHA-1 under the replace
 * condition. An address on the API host gets the session and must answer with a redirection, which
 * becomes the real request; any other address is fetched as it stands if it is http or https.
 * Every failure is logged under the getFile call name and returned with an empty message.
 */
#include "net/api/transfers/Downloader.h"

#include "core/base/LogRedaction.h"
#include "core/fs/StagedDownloadFile.h"
#include "net/api/ApiExchange.h"
#include "net/api/ApiValues.h"
#include "net/api/DownloadTarget.h"
#include "net/api/VNetworkConnection.h"
#include "net/http/HttpConnection.h"

namespace {

const QString GetFileCall = QStringLiteral("VNetworkConnection::getFile");
const QString PrepareCall = QStringLiteral("VNetworkConnection::prepareDownloadRequest");

} // namespace

Downloader::Downloader(VNetworkConnection &client, ApiExchange &exchange, const QString &apiHost)
    : client_(client)
    , exchange_(exchange)
    , apiHost_(apiHost)
{}

void Downloader::setProgressCallback(void *userData, ProgressCallback callback)
{
    progressUserData_ = userData;
    progressCallback_ = callback;
}

bool Downloader::isApiHostUrl(const QUrl &url) const
{
    // QUrl::authority holds host, port and any user info, so all of them must match apiHost_, case
    // aside.
    return url.authority().compare(apiHost_, Qt::CaseInsensitive) == 0;
}

HttpRequest Downloader::prepareDownloadRequest(const QUrl &url)
{
    const DownloadTarget target = DownloadTarget::fromUrl(url);
    // An unknown pseudo URL is only logged; the request is still built from whatever the target
    // holds.
    if (target.unknownWrapper) {
        client_.log(QStringLiteral("%1 error: custom cova url not handled: %2")
                        .arg(PrepareCall, LogRedaction::redactUrl(url.toString())));
    }
    HttpRequest request(target.method, target.url);
    if (!target.headers.isEmpty())
        request.setHeaders(pairsToMap(target.headers));
    if (!target.body.isEmpty())
        request.setData(target.body);
    return request;
}

VStatus Downloader::refuseDownloadTarget(const QUrl &url)
{
    client_.log(QStringLiteral("%1 error: download target is not an http or https address: %2")
                    .arg(GetFileCall, LogRedaction::redactUrl(url.toString())));
    return VStatus(VStatus::ServerError, QString());
}

VStatus Downloader::getFile(const QUrl &url, const QString &path, qint64 expectedSize,
                            const QByteArray &expectedSha1, const ReplaceCondition &condition)
{
    // The staging file is opened before any network traffic, so a path that cannot be written
    // costs no request.
    StagedDownloadFile file(path);
    if (!file.open()) {
        client_.log(QStringLiteral("%1 error: open file %2 error=%3")
                        .arg(GetFileCall, path, file.errorString()));
        return VStatus(VStatus::LocalFileError, QString());
    }
    const VStatus fetched = fetchInto(url, file);
    if (!fetched.isOk())
        return fetched;
    return place(file, expectedSize, expectedSha1, condition);
}

VStatus Downloader::fetchInto(const QUrl &url, StagedDownloadFile &file)
{
    HttpRequest request(HttpMethod::Get, url);
    VStatus ending;
    // Only API-host addresses go through the session and the redirection; others skip both and
    // keep the plain GET built above.
    const bool ready = isApiHostUrl(url) ? followRedirection(url, request, ending)
                                         : checkDirectAddress(url, ending);
    if (!ready) {
        file.discard();
        return ending;
    }
    const VStatus verdict = fetch(request, file);
    if (!verdict.isOk())
        file.discard();
    return verdict;
}

VStatus Downloader::place(StagedDownloadFile &file, qint64 expectedSize,
                          const QByteArray &expectedSha1, const ReplaceCondition &condition)
{
    const VStatus placed = file.commit(expectedSize, expectedSha1, localChanges_, condition);
    if (!placed.isOk()) {
        client_.log(QStringLiteral("%1 error: file %2 not put in place: %3")
                        .arg(GetFileCall, file.targetPath(), placed.message()));
        // The commit's code is kept, but its message goes only to the log.
        return VStatus(placed.code(), QString());
    }
    return VStatus();
}

bool Downloader::followRedirection(const QUrl &url, HttpRequest &request, VStatus &ending)
{
    exchange_.addSession(request);
    // With redirects off, the redirect address comes back in the answer and is read below instead
    // of being followed.
    request.disableRedirects();
    QSharedPointer<HttpAnswer> answer;
    VStatus status = exchange_.transfer(request, answer);
    if (!status.isOk())
        answer.reset();
    // No answer, or an answer with neither a redirect nor a 200, goes to handleRequestFailure; a
    // 200 without a redirect is a server error; only a redirect goes on.
    if (!answer || answer->redirectUrl().isEmpty()) {
        if (!answer || answer->code() != 200) {
            ending = client_.handleRequestFailure(answer, GetFileCall, status);
            return false;
        }
        client_.log(QStringLiteral("%1 error: expecting redirection but did not happen: %2")
                        .arg(GetFileCall, LogRedaction::redactUrl(url.toString())));
        ending = VStatus(VStatus::ServerError, QString());
        return false;
    }
    const QUrl target = answer->redirectUrl();
    request = prepareDownloadRequest(target);
    // A refused target returns false, so the request built just above is never sent.
    if (!DownloadTarget::fromUrl(target).isFetchable()) {
        ending = refuseDownloadTarget(target);
        return false;
    }
    return true;
}

bool Downloader::checkDirectAddress(const QUrl &url, VStatus &ending)
{
    // Only url is set, so the address is judged as it stands rather than read through fromUrl.
    DownloadTarget direct;
    direct.url = url;
    if (direct.isFetchable())
        return true;
    ending = refuseDownloadTarget(url);
    return false;
}

VStatus Downloader::fetch(HttpRequest &request, StagedDownloadFile &file)
{
    // With Accept-Encoding off, the bytes written to the file are the stored content itself, which
    // commit later checks by size and SHA-1.
    request.setAnswerDevice(&file).disableAcceptEncoding();
    if (progressCallback_)
        request.setProgressCallback(progressCallback_, progressUserData_);
    QSharedPointer<HttpAnswer> answer;
    VStatus status = exchange_.transfer(request, answer);
    // Disk-full is tested first so that a write failure is reported as NoLocalSpace rather than as
    // a transfer failure.
    if (!status.isOk() && file.isDiskFull()) {
        client_.log(QStringLiteral("%1 error: the disk is full: %2 could not be written")
                        .arg(GetFileCall, file.targetPath()));
        return VStatus(VStatus::NoLocalSpace, QString());
    }
    if (!status.isOk())
        answer.reset();
    // The outcome, success included, is whatever handleRequestFailure makes of the answer and the
    // status.
    return client_.handleRequestFailure(answer, GetFileCall, status);
}
