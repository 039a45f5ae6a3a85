#include "tests/tools/CurlSession.h"

#include "net/api/DownloadTarget.h"
#include "tests/tools/CurlExchange.h"

#include <QFile>
#include <QUrl>

CurlSession::CurlSession(QString caFile)
    : caFile_(std::move(caFile))
{}

CurlSession::Response CurlSession::execute(const Request &request) const
{
    CurlExchange exchange;
    exchange.method = request.method.toStdString();
    exchange.url = request.url.toStdString();
    exchange.caBundle = QFile::encodeName(caFile_).toStdString();
    exchange.followRedirects = request.followRedirects;
    exchange.timeoutMs = 120000;
    exchange.headers.emplace_back("User-Agent", "CorvaneClient/3.0.0");
    for (const auto &[name, value] : request.headers)
        exchange.headers.emplace_back(name.toStdString(), value.toStdString());
    for (const FormPart &part : request.form)
        exchange.form.push_back(
            {part.name.toStdString(), part.value.toStdString(), part.fileName.toStdString()});
    if (request.method != "GET" && request.method != "HEAD")
        exchange.body = request.body.toStdString();
    const CurlExchange::Result result = exchange.perform();
    Response response;
    response.curlCode = result.transport;
    response.status = result.status;
    for (const auto &[name, value] : result.headers)
        response.headers.insert(QByteArray::fromStdString(name).trimmed().toLower(),
                                QByteArray::fromStdString(value).trimmed());
    response.body = QByteArray::fromStdString(result.body);
    response.redirectUrl = QByteArray::fromStdString(result.redirectUrl);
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
