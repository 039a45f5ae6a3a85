/*
 * Downloads a document into a staging file beside the target path, and replaces the target only
 * after the content is verified. A URL on the API host is first sent with the session and with
 * redirects turned off, and the redirect it must answer with gives the real target, which is
 * rebuilt through DownloadTarget. A URL on any other host is fetched as it is, once it passes the
 * fetchable check. The content is streamed into the staging file, judged like any API answer, and
 * committed against the expected size, SHA-1 and replace condition.
 */
#include "net/api/VNetworkConnection.h"

#include "core/base/LogRedaction.h"
#include "core/fs/StagedDownloadFile.h"
#include "net/api/ApiValues.h"
#include "net/api/DownloadTarget.h"
#include "net/http/HttpConnection.h"

namespace {

const QString GetFileCall = QStringLiteral("VNetworkConnection::getFile");
const QString PrepareCall = QStringLiteral("VNetworkConnection::prepareDownloadRequest");

} // namespace

bool VNetworkConnection::isApiHostUrl(const QUrl &url) const
{
    // The authority includes the port and any user info, so the same host name on another port
    // does not count as the API host.
    return url.authority().compare(apiHost_, Qt::CaseInsensitive) == 0;
}

HttpRequest VNetworkConnection::prepareDownloadRequest(const QUrl &url)
{
    const DownloadTarget target = DownloadTarget::fromUrl(url);
    // An unknown wrapper is only logged; the request is still built from whatever the target
    // holds.
    if (target.unknownWrapper) {
        log(QStringLiteral("%1 error: custom cova url not handled: %2")
                .arg(PrepareCall, LogRedaction::redactUrl(url.toString())));
    }
    HttpRequest request(target.method, target.url);
    // Headers and body from the target are set only when present, so a plain target gives a bare
    // request.
    if (!target.headers.isEmpty())
        request.setHeaders(pairsToMap(target.headers));
    if (!target.body.isEmpty())
        request.setData(target.body);
    return request;
}

VStatus VNetworkConnection::refuseDownloadTarget(const QUrl &url)
{
    log(QStringLiteral("%1 error: download target is not an http or https address: %2")
            .arg(GetFileCall, LogRedaction::redactUrl(url.toString())));
    return VStatus(VStatus::ServerError, QString());
}

VStatus VNetworkConnection::getFile(const QUrl &url, const QString &path, qint64 expectedSize,
                                    const QByteArray &expectedSha1,
                                    const ReplaceCondition &condition)
{
    const QMutexLocker lock(&mutex_);
    // The download fills a hidden file beside the target; the user's file is
    // replaced only once the content is complete and verified.
    StagedDownloadFile file(path);
    if (!file.open()) {
        log(QStringLiteral("%1 error: open file %2 error=%3")
                .arg(GetFileCall, path, file.errorString()));
        return VStatus(VStatus::LocalFileError, QString());
    }

    HttpRequest request(HttpMethod::Get, url);
    if (isApiHostUrl(url)) {
        // Redirects are turned off so that the redirect address itself can be read from the
        // answer.
        request.setCookies(credential_).setHeaders(userIdHeaders(userId_)).disableRedirects();
        QSharedPointer<HttpAnswer> answer;
        VStatus status = http_->Execute(&request, answer);
        // A failed transfer drops any partial answer, so the judgement below sees none and keeps
        // the transfer's own status.
        if (!status.isOk())
            answer.reset();
        if (!answer || answer->redirectUrl().isEmpty()) {
            file.discard();
            // With no redirect, a missing answer or a non-200 code is judged normally, while a 200
            // without a redirect still fails as ServerError.
            if (!answer || answer->code() != 200)
                return handleRequestFailure(answer, GetFileCall, status);
            log(QStringLiteral("%1 error: expecting redirection but did not happen: %2")
                    .arg(GetFileCall, LogRedaction::redactUrl(url.toString())));
            return VStatus(VStatus::ServerError, QString());
        }
        const QUrl target = answer->redirectUrl();
        request = prepareDownloadRequest(target);
        // The redirect target must pass the same fetchable check as a direct URL before any
        // content is read.
        if (!DownloadTarget::fromUrl(target).isFetchable()) {
            file.discard();
            return refuseDownloadTarget(target);
        }
    } else {
        DownloadTarget direct;
        direct.url = url;
        if (!direct.isFetchable()) {
            file.discard();
            return refuseDownloadTarget(url);
        }
    }

    // The content is asked for without transfer encoding, so the bytes in the staging file are the
    // ones the size and SHA-1 checks judge.
    request.setAnswerDevice(&file).disableAcceptEncoding();
    if (progressCallback_)
        request.setProgressCallback(progressCallback_, progressUserData_);
    QSharedPointer<HttpAnswer> answer;
    VStatus status = http_->Execute(&request, answer);
    if (!status.isOk())
        answer.reset();
    const VStatus verdict = handleRequestFailure(answer, GetFileCall, status);
    // On any failed verdict the staging file is discarded and the user's file is left as it was.
    if (!verdict.isOk()) {
        file.discard();
        return verdict;
    }
    const VStatus placed = file.commit(expectedSize, expectedSha1, localChanges_, condition);
    if (!placed.isOk()) {
        log(QStringLiteral("%1 error: file %2 not put in place: %3")
                .arg(GetFileCall, path, placed.message()));
        // The commit's code is kept, but its message goes only to the log.
        return VStatus(placed.code(), QString());
    }
    return VStatus();
}

void VNetworkConnection::setLocalChangeQueue(LocalChangeQueue *queue)
{
    // A null queue means replacements are not announced.
    localChanges_ = queue;
}
