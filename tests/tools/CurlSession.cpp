#include "tests/tools/CurlSession.h"

#include "net/api/DownloadTarget.h"

#include <QUrl>

#include <curl/curl.h>

#include <memory>

namespace {
size_t appendBody(char *data, size_t size, size_t count, void *target)
{
    static_cast<QByteArray *>(target)->append(data, static_cast<qsizetype>(size * count));
    return size * count;
}

size_t appendHeader(char *data, size_t size, size_t count, void *target)
{
    const QByteArray line = QByteArray(data, static_cast<qsizetype>(size * count)).trimmed();
    const qsizetype colon = line.indexOf(':');
    if (colon > 0) {
        auto *headers = static_cast<QMap<QByteArray, QByteArray> *>(target);
        headers->insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    } else if (line.startsWith("HTTP/")) {
        static_cast<QMap<QByteArray, QByteArray> *>(target)->clear();
    }
    return size * count;
}

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;
using MimeHandle = std::unique_ptr<curl_mime, decltype(&curl_mime_free)>;

MimeHandle makeForm(CURL *curl, const QList<CurlSession::FormPart> &form)
{
    MimeHandle mime(curl_mime_init(curl), curl_mime_free);
    for (const CurlSession::FormPart &part : form) {
        curl_mimepart *field = curl_mime_addpart(mime.get());
        curl_mime_name(field, part.name.constData());
        curl_mime_data(field, part.value.constData(), static_cast<size_t>(part.value.size()));
        if (!part.fileName.isEmpty()) {
            curl_mime_filename(field, part.fileName.toUtf8().constData());
        }
    }
    return mime;
}
} // namespace

CurlSession::CurlSession(QString caFile)
    : caFile_(std::move(caFile))
{}

CurlSession::Response CurlSession::execute(const Request &request) const
{
    Response response;
    CurlHandle curl(curl_easy_init(), curl_easy_cleanup);
    HeaderList headers(nullptr, curl_slist_free_all);
    curl_slist *list = curl_slist_append(nullptr, "Expect:");
    for (const auto &[name, value] : request.headers) {
        list = curl_slist_append(list, (name + ": " + value).constData());
    }
    headers.reset(list);
    const QByteArray ca = caFile_.toLocal8Bit();
    curl_easy_setopt(curl.get(), CURLOPT_URL, request.url.constData());
    curl_easy_setopt(curl.get(), CURLOPT_CAINFO, ca.constData());
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, "CorvaneClient/3.0.0");
    curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
    curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &response.body);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, appendHeader);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &response.headers);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 120L);
    MimeHandle mime(nullptr, curl_mime_free);
    if (!request.form.isEmpty()) {
        mime = makeForm(curl.get(), request.form);
        curl_easy_setopt(curl.get(), CURLOPT_MIMEPOST, mime.get());
    } else if (request.method != "GET" && request.method != "HEAD") {
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, request.body.constData());
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size()));
    }
    if (request.method == "HEAD") {
        curl_easy_setopt(curl.get(), CURLOPT_NOBODY, 1L);
    } else if (request.method != "GET" && request.method != "POST") {
        curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, request.method.constData());
    }
    response.curlCode = curl_easy_perform(curl.get());
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &response.status);
    char *redirect = nullptr;
    curl_easy_getinfo(curl.get(), CURLINFO_REDIRECT_URL, &redirect);
    response.redirectUrl = redirect != nullptr ? QByteArray(redirect) : QByteArray();
    return response;
}

CurlSession::Request CurlSession::requestForRedirect(const QByteArray &location)
{
    const DownloadTarget target = DownloadTarget::fromUrl(QUrl::fromEncoded(location));
    Request request;
    request.followRedirects = true;
    request.method = target.method == 1 ? "POST" : "GET";
    request.url = target.url.toEncoded();
    for (const auto &[name, value] : target.headers) {
        request.headers.append({name.toUtf8(), value.toUtf8()});
    }
    request.body = target.body;
    return request;
}

CurlSession::Response CurlSession::download(const QByteArray &revisionUrl) const
{
    Request ask;
    ask.url = revisionUrl;
    const Response redirect = execute(ask);
    if (redirect.curlCode != CURLE_OK || redirect.redirectUrl.isEmpty()) {
        return redirect;
    }
    return execute(requestForRedirect(redirect.redirectUrl));
}

QByteArray CurlSession::encodeQuery(const QList<QPair<QString, QString>> &items)
{
    QByteArrayList parts;
    for (const auto &[name, value] : items) {
        parts << QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    return parts.join('&');
}
