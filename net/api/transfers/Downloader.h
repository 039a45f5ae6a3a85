#pragma once

#include "core/base/VStatus.h"
#include "core/fs/ReplaceCondition.h"
#include "net/http/HttpRequest.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

class ApiExchange;
class LocalChangeQueue;
class StagedDownloadFile;
class VNetworkConnection;

// The download of a document's content into a local file. An address of the
// API host answers with a redirection to where the content is stored; any
// other address is fetched directly. The content fills a hidden file beside
// the target, which replaces the user's file only once it is complete and
// verified.
class Downloader
{
public:
    Downloader(VNetworkConnection &client, ApiExchange &exchange, const QString &apiHost);
    Downloader(const Downloader &) = delete;
    Downloader &operator=(const Downloader &) = delete;

    // See VNetworkConnection::getFile.
    VStatus getFile(const QUrl &url, const QString &path, qint64 expectedSize,
                    const QByteArray &expectedSha1, const ReplaceCondition &condition);
    // The two halves of getFile, for a download whose bytes are fetched on
    // one connection and put in place later by another: fetchInto fills the
    // opened staging file (discarded on failure), place commits it.
    VStatus fetchInto(const QUrl &url, StagedDownloadFile &file);
    VStatus place(StagedDownloadFile &file, qint64 expectedSize, const QByteArray &expectedSha1,
                  const ReplaceCondition &condition);
    // The request an address of the content describes (a pseudo URL becomes
    // the request it stands for).
    HttpRequest prepareDownloadRequest(const QUrl &url);
    void setLocalChangeQueue(LocalChangeQueue *queue) { localChanges_ = queue; }
    void setProgressCallback(void *userData, ProgressCallback callback);

private:
    bool isApiHostUrl(const QUrl &url) const;
    // Turns request into the request of the content the API address redirects
    // to; false when the download ends here, with ending as its status.
    bool followRedirection(const QUrl &url, HttpRequest &request, VStatus &ending);
    // False, with ending, for an address that is not an http or https one.
    bool checkDirectAddress(const QUrl &url, VStatus &ending);
    VStatus refuseDownloadTarget(const QUrl &url);
    // Fetches the content into file and judges the answer.
    VStatus fetch(HttpRequest &request, StagedDownloadFile &file);

    VNetworkConnection &client_;
    ApiExchange &exchange_;
    QString apiHost_;
    LocalChangeQueue *localChanges_ = nullptr; // not owned
    void *progressUserData_ = nullptr;
    ProgressCallback progressCallback_ = nullptr;
};
