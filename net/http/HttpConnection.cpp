/*
 * Runs HTTP transfers on one libcurl easy handle; mutex_ lets one Execute or resetHandle use it at
 * a time. Each try resets the handle's options and builds a RequestIO whose header list, form,
 * body sources and answer sinks last through curl_easy_perform. transfer sets the options through
 * a chain of setup steps that stops at the first failure, then performs. On success it copies the
 * code, headers, body, redirect target and cookies into the HttpAnswer. A try that failed on a
 * kept-alive connection may go once more on a new connection.
 */
#include "net/http/HttpConnection.h"

#include "core/base/LogRedaction.h"
#include "core/base/Logger.h"
#include "core/base/PathHelpers.h"
#include "core/base/VPath.h"
#include "net/http/RequestIO.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutexLocker>

#include <cstdio>

namespace {
// Used only when followRedirects is on; a sixth redirect fails with libcurl code 47, which
// statusFromCurlCode maps to ServerError.
constexpr long MaxRedirects = 5;
// The length handed to redactAndCut when a body kept in memory is logged at info level.
constexpr qsizetype LoggedAnswerLimit = 1024;
// Redirects and requests go to web addresses only, never to a local file
// or another protocol that a server-given address might name.
constexpr char WebProtocols[] = "http,https";

// Made once, at the first transfer, and never changed.
const QByteArray &userAgent()
{
    static const QByteArray agent = Constants::UserAgent.toUtf8();
    return agent;
}

QString curlText(CURLcode code)
{
    return QString::fromUtf8(curl_easy_strerror(code));
}

// curl_easy_setopt stores the pointer as void*, and the callbacks cast it back to CurlIO*. Each
// sink is therefore converted to CurlIO* first; a derived pointer passed straight through would
// match only where the base part starts the object.
CurlIO *io(CurlIO &object)
{
    return &object;
}

// A null list gives an empty string; fillAnswer frees the list afterwards.
QString joinCurlList(curl_slist *list)
{
    QStringList lines;
    for (curl_slist *item = list; item; item = item->next)
        lines << QString::fromUtf8(item->data);
    return lines.join(QLatin1Char('\n'));
}

// Lets libcurl send a file part again (a redirect that keeps the body, or a
// retry on a fresh connection).
extern "C" int seekFilePart(void *userData, curl_off_t offset, int origin)
{
    // This holds only because addFilePart registers this function with io(*reader) of a FileIO, so
    // the user pointer is a CurlIO* and is cast down through it.
    QIODevice *device = static_cast<FileIO *>(static_cast<CurlIO *>(userData))->device();
    // Only absolute seeks on a random-access device are tried; CANTSEEK, unlike FAIL, tells
    // libcurl that the device cannot seek rather than that seeking broke.
    if (origin != SEEK_SET || !device || device->isSequential())
        return CURL_SEEKFUNC_CANTSEEK;
    return device->seek(offset) ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
}
} // namespace

// When curl_easy_init fails, handle_ stays null and every Execute returns InternalError.
HttpConnection::HttpConnection(Logger *logger, const Timeouts &timeouts)
    : handle_(curl_easy_init())
    , logger_(logger)
    , timeouts_(timeouts)
{}

HttpConnection::~HttpConnection()
{
    if (handle_)
        curl_easy_cleanup(handle_);
}

void HttpConnection::resetHandle()
{
    // Done under the lock, so a reset never lands in the middle of a transfer; cleanup drops the
    // cookies and connections that the old handle kept.
    QMutexLocker lock(&mutex_);
    if (handle_)
        curl_easy_cleanup(handle_);
    handle_ = curl_easy_init();
}

void HttpConnection::setProxy(const QNetworkProxy &proxy)
{
    // Not locked: setupProxy reads the value at the next transfer.
    proxy_ = proxy;
}

void HttpConnection::setCaBundle(const QString &path)
{
    // Not locked: setupSsl reads the path at the next transfer.
    caBundle_ = path;
}

QString HttpConnection::clientOsName()
{
    return QStringLiteral("Linux");
}

void HttpConnection::log(const QString &line, int level) const
{
    if (logger_)
        logger_->log(line, level);
}

void HttpConnection::logError(const char *step, const QString &text) const
{
    log(QStringLiteral("HttpConnection::%1 error: %2").arg(QLatin1String(step), text), 1);
}

// With Number, the code follows the text directly, so "proxy port 8080, " with code 5 logs as
// "proxy port 8080, 5". Otherwise libcurl's text follows a colon. All such errors log at level 1.
bool HttpConnection::checked(CURLcode code, const char *step, const QString &what, CodeShown shown)
{
    if (code == CURLE_OK)
        return true;
    if (shown == CodeShown::Number)
        logError(step, what + QString::number(code));
    else
        logError(step, what + QStringLiteral(": ") + curlText(code));
    return false;
}

VStatus HttpConnection::Execute(HttpRequest *request, QSharedPointer<HttpAnswer> &answer)
{
    // Held for both tries, so the options, currentRequest_ and the handle's state belong to one
    // request at a time.
    QMutexLocker lock(&mutex_);
    // The level is checked first so that toString is built only when the line will actually be
    // logged.
    if (logger_ && logger_->accepts(0))
        log(QStringLiteral("HttpConnection::Execute: info request: ") + request->toString(), 0);
    // Cleared first, so on any failure the caller gets a null answer and never a partly filled
    // one.
    answer.reset();
    auto fresh = QSharedPointer<HttpAnswer>::create();
    // A null handle means curl_easy_init failed, either at construction or in resetHandle.
    if (!fresh || !handle_)
        return VStatus(VStatus::InternalError, QString());
    CURLcode performed = CURLE_OK;
    VStatus status = transferOnce(request, *fresh, false, performed);
    // A server may close a kept-alive connection for idleness just as the
    // request goes out on it: that says nothing about the way to it, and
    // libcurl sends again by itself only when the closing came while it
    // waited for the answer, not while it was still sending.
    if (!status.isOk() && closedAsReused(*request, performed)) {
        log(QStringLiteral("HttpConnection::Execute info: the server closed the kept-alive "
                           "connection as the request went out on it; it goes again on a new "
                           "connection"),
            1);
        fresh = QSharedPointer<HttpAnswer>::create();
        // At most one more try, on a forced new connection; its result, good or bad, is final.
        status = transferOnce(request, *fresh, true, performed);
    }
    // The request belongs to the caller, so progressCallback must not see it after Execute
    // returns.
    currentRequest_ = nullptr;
    if (status.isOk())
        answer = fresh;
    return status;
}

VStatus HttpConnection::transferOnce(HttpRequest *request, HttpAnswer &answer, bool freshConnection,
                                     CURLcode &performed)
{
    RequestIO requestIO;
    // curl_easy_reset clears every option of the last request but keeps the handle's open
    // connections and cookies. That is why a retry has to ask for a new connection.
    curl_easy_reset(handle_);
    if (freshConnection)
        curl_easy_setopt(handle_, CURLOPT_FRESH_CONNECT, 1L);
    return transfer(request, requestIO, answer, performed);
}

// Sent again only when nothing of it can have been taken: it went out on a
// connection opened before this transfer, no byte of an answer came, and
// its body can be read again (a device's bytes may be gone once read).
bool HttpConnection::closedAsReused(const HttpRequest &request, CURLcode performed) const
{
    if (isAborted() || request.uploadDevice)
        return false;
    // These are the header bytes received over the whole transfer; any answer byte means the
    // server may have acted on the request.
    long headerBytes = -1;
    if (curl_easy_getinfo(handle_, CURLINFO_HEADER_SIZE, &headerBytes) != CURLE_OK ||
        headerBytes != 0)
        return false;
    // libcurl resends by itself only a request that got nothing on a reused
    // connection, and gives up when it cannot read the body again: a new
    // transfer reads it from the start. A request that went out whole and
    // lost its answer may have been acted on: it is not sent again here.
    if (performed == CURLE_SEND_FAIL_REWIND)
        return true;
    if (performed != CURLE_SEND_ERROR)
        return false;
    // Zero new connections means the request went out on a kept-alive one. With 1, the connection
    // was opened for this try, and its failure says something about the way to the server.
    long connects = -1;
    return curl_easy_getinfo(handle_, CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK &&
           connects == 0;
}

VStatus HttpConnection::transfer(HttpRequest *request, RequestIO &requestIO, HttpAnswer &answer,
                                 CURLcode &performed)
{
    // Stays CURLE_OK when a setup step fails. statusFromCurlCode then gets 0, which is not in its
    // table, so the status is UnknownError.
    CURLcode kept = CURLE_OK;
    // Set only by curl_easy_perform, so after a setup failure closedAsReused sees CURLE_OK and
    // never retries.
    performed = CURLE_OK;
    // setupOptions and setupSsl cannot fail. From setupProxy on, each step runs only if every step
    // before it succeeded.
    setupOptions(request);
    setupSsl(request);
    bool ok = setupProxy() && setupUrl(request) && setupHeaders(request->headers, requestIO);
    if (ok) {
        kept = curl_easy_setopt(handle_, CURLOPT_USERAGENT, userAgent().constData());
        ok = checked(kept, "Execute", QStringLiteral("set user agent"));
    }
    ok = ok && setupAuth(request) && setupCookies(request);
    if (ok) {
        // The read function is set for every request. setupPostData and setupPutData later point
        // READDATA at the chosen source, and form file parts carry their own callback.
        kept = curl_easy_setopt(handle_, CURLOPT_READFUNCTION, curlReadCallback);
        ok = checked(kept, "Execute", QStringLiteral("read data function"));
        // Until a body source is chosen, a read gets an empty body.
        curl_easy_setopt(handle_, CURLOPT_READDATA, io(requestIO.dummy));
    }
    // The order matters. After setupVerb, setupFields may turn a form request into PUT with
    // CUSTOMREQUEST. setupData then sees from the fields that the form already carries the body.
    ok = ok && setupVerb(request) && setupFields(request, requestIO) &&
         setupData(request, requestIO) && setupAnswerReading(request, requestIO);
    if (ok && isAborted()) {
        // An aborted connection sends nothing more, even where libcurl would
        // fail before its first progress call.
        kept = CURLE_ABORTED_BY_CALLBACK;
        logError("Execute", QStringLiteral("perform: ") + curlText(kept));
        ok = false;
    } else if (ok) {
        kept = curl_easy_perform(handle_);
        performed = kept;
        if (kept != CURLE_OK) {
            logError("Execute", QStringLiteral("perform: ") + curlText(kept));
            ok = false;
        }
    }
    // A 404 or 500 still counts as success here: libcurl is not asked to fail on HTTP errors, so
    // the code reaches the caller in the answer.
    if (ok) {
        fillAnswer(request, requestIO, answer);
        return VStatus();
    }
    log(QStringLiteral("HttpConnection::Execute error was for request: ") + request->toString(), 1);
    return statusFromCurlCode(kept);
}

void HttpConnection::setupOptions(HttpRequest *request)
{
    // No signals, which libcurl would otherwise use for name-lookup timeouts; signals do not suit
    // a program with several threads.
    curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
    // An empty list asks for every encoding libcurl can decode, and the body arrives already
    // decoded.
    if (request->acceptEncoding)
        curl_easy_setopt(handle_, CURLOPT_ACCEPT_ENCODING, "");
    // With redirects off, libcurl keeps the target for fillAnswer to copy into redirectUrl.
    if (request->followRedirects) {
        curl_easy_setopt(handle_, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(handle_, CURLOPT_MAXREDIRS, MaxRedirects);
    }
    curl_easy_setopt(handle_, CURLOPT_PROTOCOLS_STR, WebProtocols);
    curl_easy_setopt(handle_, CURLOPT_REDIR_PROTOCOLS_STR, WebProtocols);
    // The stall rule works like this: with stallBytesPerSecond 1000 and stallSeconds 30, a
    // transfer that stays under 1000 bytes a second for 30 seconds stops with code 28, which maps
    // to NetworkError.
    curl_easy_setopt(handle_, CURLOPT_LOW_SPEED_LIMIT, timeouts_.stallBytesPerSecond);
    curl_easy_setopt(handle_, CURLOPT_LOW_SPEED_TIME, timeouts_.stallSeconds);
    // Only the connecting phase has a time limit; a transfer that stays above the stall rate may
    // run as long as it needs.
    curl_easy_setopt(handle_, CURLOPT_CONNECTTIMEOUT, timeouts_.connectSeconds);
    // Progress must be on for progressCallback to be called, and that callback is how an abort
    // reaches a running transfer.
    curl_easy_setopt(handle_, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle_, CURLOPT_XFERINFOFUNCTION, &HttpConnection::progressCallback);
    curl_easy_setopt(handle_, CURLOPT_XFERINFODATA, this);
    // Set here for progressCallback, and cleared by Execute after the last try.
    currentRequest_ = request;
}

// Certificates are always checked: against the CA bundle when one is given
// and present, else against the system's store. TLS 1.2 is the least accepted.
void HttpConnection::setupSsl(HttpRequest *)
{
    if (!caBundle_.isEmpty() && QFileInfo::exists(caBundle_))
        curl_easy_setopt(handle_, CURLOPT_CAINFO, QFile::encodeName(caBundle_).constData());
    curl_easy_setopt(handle_, CURLOPT_SSL_VERIFYPEER, 1L);
    // VERIFYHOST 2 requires the certificate's name to match the host.
    curl_easy_setopt(handle_, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(handle_, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
}

bool HttpConnection::setupProxy()
{
    long type = 0;
    switch (proxy_.type()) {
    // DefaultProxy sets nothing, so libcurl may still take a proxy from the environment variables
    // it reads.
    case QNetworkProxy::DefaultProxy:
        return true;
    case QNetworkProxy::NoProxy:
        // Explicitly none, so that libcurl does not take one from the environment.
        return checked(curl_easy_setopt(handle_, CURLOPT_PROXY, ""), "setupProxy",
                       QStringLiteral("no proxy"));
    case QNetworkProxy::Socks5Proxy:
        type = CURLPROXY_SOCKS5;
        break;
    case QNetworkProxy::HttpProxy:
        type = CURLPROXY_HTTP;
        break;
    // Any other Qt proxy type fails setup without a log line; kept stays CURLE_OK, and the status
    // is UnknownError.
    default:
        return false;
    }
    // The proxy's error lines give libcurl's code as a number.
    const auto set = [this](CURLcode code, const QString &what) {
        return checked(code, "setupProxy", what, CodeShown::Number);
    };
    const QByteArray host = proxy_.hostName().toUtf8();
    const long port = proxy_.port();
    if (!set(curl_easy_setopt(handle_, CURLOPT_PROXYTYPE, type),
             QStringLiteral("proxy type %1, ").arg(type)) ||
        !set(curl_easy_setopt(handle_, CURLOPT_PROXY, host.constData()),
             QStringLiteral("proxy address %1, ").arg(proxy_.hostName())) ||
        !set(curl_easy_setopt(handle_, CURLOPT_PROXYPORT, port),
             QStringLiteral("proxy port %1, ").arg(proxy_.port())))
        return false;
    // No user means no proxy credentials at all, the password included.
    if (proxy_.user().isEmpty())
        return true;
    const QByteArray user = proxy_.user().toUtf8();
    const QByteArray password = proxy_.password().toUtf8();
    // Unlike the user's line, the password's line carries no value. ANY lets libcurl choose
    // whichever scheme the proxy offers.
    return set(curl_easy_setopt(handle_, CURLOPT_PROXYUSERNAME, user.constData()),
               QStringLiteral("proxy username %1, ").arg(proxy_.user())) &&
           set(curl_easy_setopt(handle_, CURLOPT_PROXYPASSWORD, password.constData()),
               QStringLiteral("proxy password ")) &&
           set(curl_easy_setopt(handle_, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY)),
               QStringLiteral("proxy auth type "));
}

bool HttpConnection::setupUrl(HttpRequest *request)
{
    const QUrl &url = request->url;
    QByteArray encoded = url.toEncoded();
    if (request->method == HttpMethod::Get && !request->fields.isEmpty()) {
        QByteArrayList items;
        for (auto it = request->fields.cbegin(); it != request->fields.cend(); ++it)
            items << QUrl::toPercentEncoding(it.key()) + '=' + QUrl::toPercentEncoding(it.value());
        encoded =
            url.toEncoded(QUrl::RemoveFragment) + (url.hasQuery() ? '&' : '?') + items.join('&');
    }
    // Only the log line is redacted; libcurl gets the full encoded URL.
    return checked(curl_easy_setopt(handle_, CURLOPT_URL, encoded.constData()), "setupUrl",
                   QStringLiteral("url ") + LogRedaction::redactUrl(url.toString()));
}

bool HttpConnection::setupHeaders(const QMap<QString, QString> &headers, RequestIO &requestIO)
{
    // The caller's headers come first, one "name: value" line each, followed by the three fixed
    // lines.
    QList<QByteArray> lines;
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        lines << (it.key() + QStringLiteral(": ") + it.value()).toUtf8();
    // An empty Expect header keeps uploads from waiting for 100 Continue.
    lines << QByteArrayLiteral("Expect:") << QByteArrayLiteral("X-VeltraneAPI-Version: 2.0")
          << QByteArrayLiteral("X-VeltraneClient-OS: ") + clientOsName().toLatin1();
    for (const QByteArray &line : lines) {
        // On failure curl_slist_append returns null and leaves the list as it was, so headerList
        // still holds every line appended before.
        curl_slist *extended = curl_slist_append(requestIO.headerList, line.constData());
        if (!extended) {
            const qsizetype colon = line.indexOf(':');
            logError("setupHeaders",
                     QStringLiteral("header ") +
                         LogRedaction::redactHeader(QString::fromUtf8(line.left(colon)),
                                                    QString::fromUtf8(line.mid(colon + 1))));
            return false;
        }
        requestIO.headerList = extended;
    }
    // The list must live until perform is done, which is why it sits in requestIO.
    return checked(curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, requestIO.headerList),
                   "setupHeaders", QStringLiteral("header list"));
}

bool HttpConnection::setupAuth(HttpRequest *request)
{
    // An empty auth sends no credentials. Otherwise the string goes as Basic credentials, and the
    // log line shows only the mask.
    if (request->auth.isEmpty())
        return true;
    const QByteArray auth = request->auth.toUtf8();
    return checked(curl_easy_setopt(handle_, CURLOPT_USERPWD, auth.constData()), "setupAuth",
                   QStringLiteral("token ") + QStringView(LogRedaction::Mask).toString()) &&
           checked(curl_easy_setopt(handle_, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC)),
                   "setupAuth", QStringLiteral("authentication type"));
}

// Either way the cookie engine is on: cookies that servers set stay in the
// handle for later transfers until resetHandle.
bool HttpConnection::setupCookies(HttpRequest *request)
{
    if (request->cookies.isEmpty()) {
        // An empty cookie line switches the engine on without naming a
        // cookie file: libcurl 7.88 leaks the file-name list that an empty
        // CURLOPT_COOKIEFILE leaves behind at each curl_easy_reset.
        return checked(curl_easy_setopt(handle_, CURLOPT_COOKIELIST, ""), "setupCookies",
                       QStringLiteral("initing cookies"));
    }
    // Splitting on newlines matches HttpAnswer::cookies, so the cookies of one answer can be
    // handed to a later request as they are.
    const QStringList lines = request->cookies.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const QByteArray bytes = line.toUtf8();
        if (!checked(curl_easy_setopt(handle_, CURLOPT_COOKIELIST, bytes.constData()),
                     "setupCookies", QStringLiteral("setting cookies")))
            return false;
    }
    return true;
}

bool HttpConnection::setupVerb(HttpRequest *request)
{
    switch (request->method) {
    case HttpMethod::Get:
    // PUT is set later: by CUSTOMREQUEST in setupFields for a form, otherwise by CURLOPT_UPLOAD in
    // setupPutData.
    case HttpMethod::Put:
        return true;
    case HttpMethod::Post:
        return checked(curl_easy_setopt(handle_, CURLOPT_POST, 1L), "setupVerb",
                       QStringLiteral("POST"));
    case HttpMethod::Delete:
        return checked(curl_easy_setopt(handle_, CURLOPT_CUSTOMREQUEST, "DELETE"), "setupVerb",
                       QStringLiteral("DELETE"));
    default:
        // An unknown method fails setup without a log line.
        return false;
    }
}

bool HttpConnection::setupFields(HttpRequest *request, RequestIO &requestIO)
{
    // GET fields already went into the URL in setupUrl, and DELETE sends no body.
    if (request->method != HttpMethod::Post && request->method != HttpMethod::Put)
        return true;
    const bool hasForm = !request->fields.isEmpty() || !request->fileFields.isEmpty();
    if (!hasForm)
        return true;
    // MIMEPOST makes libcurl send POST, so a form PUT renames the verb with CUSTOMREQUEST.
    if (request->method == HttpMethod::Put &&
        !checked(curl_easy_setopt(handle_, CURLOPT_CUSTOMREQUEST, "PUT"), "setupFields",
                 QStringLiteral("custom put")))
        return false;
    requestIO.form = curl_mime_init(handle_);
    if (!requestIO.form) {
        // Logs the out-of-memory code as a number, 27.
        logError("setupFields", QStringLiteral("form post field: %1").arg(CURLE_OUT_OF_MEMORY));
        return false;
    }
    for (auto it = request->fields.cbegin(); it != request->fields.cend(); ++it) {
        // curl_mime_name and curl_mime_data copy their bytes, so name and value may go at the end
        // of each iteration.
        const QByteArray name = it.key().toUtf8();
        const QByteArray value = it.value().toUtf8();
        curl_mimepart *part = curl_mime_addpart(requestIO.form);
        CURLcode code = part ? curl_mime_name(part, name.constData()) : CURLE_OUT_OF_MEMORY;
        if (code == CURLE_OK)
            code = curl_mime_data(part, value.constData(), static_cast<size_t>(value.size()));
        if (code != CURLE_OK) {
            logError("setupFields", QStringLiteral("form post field: %1").arg(code));
            return false;
        }
    }
    // The file parts follow every plain field.
    for (auto it = request->fileFields.cbegin(); it != request->fileFields.cend(); ++it) {
        // Each file part is named by its key; the first one that fails ends setup.
        if (!addFilePart(it.key(), it.value(), requestIO))
            return false;
    }
    // form lives in requestIO because libcurl reads it during perform.
    return checked(curl_easy_setopt(handle_, CURLOPT_MIMEPOST, requestIO.form), "setupFields",
                   QStringLiteral("http post"));
}

bool HttpConnection::addFilePart(const QString &name, const FileField &field, RequestIO &requestIO)
{
    // The announced name is the field's filename, or else the last component of path.
    const QByteArray announced =
        (field.filename.isEmpty() ? VPath::fileName(field.path) : field.filename).toUtf8();
    const auto file = QSharedPointer<QFile>::create(field.path);
    // Opened now, so a missing file fails setup before anything is sent.
    if (!file->open(QIODevice::ReadOnly)) {
        logError("setupFields", QStringLiteral("could not open file %1, errcode=%2")
                                    .arg(field.path, file->errorString()));
        return false;
    }
    // The file and its reader are kept in requestIO because libcurl reads the part through them
    // during perform, after this returns.
    requestIO.partFiles.append(file);
    const auto reader = QSharedPointer<FileIO>::create(file.data());
    requestIO.partReaders.append(reader);

    const QByteArray partName = name.toUtf8();
    curl_mimepart *part = curl_mime_addpart(requestIO.form);
    CURLcode code = part ? curl_mime_name(part, partName.constData()) : CURLE_OUT_OF_MEMORY;
    if (code == CURLE_OK) {
        // The size is the file's size at open; seekFilePart lets libcurl start the part over.
        code = curl_mime_data_cb(part, static_cast<curl_off_t>(file->size()), curlReadCallback,
                                 seekFilePart, nullptr, io(*reader));
    }
    if (code == CURLE_OK)
        code = curl_mime_filename(part, announced.constData());
    if (code != CURLE_OK) {
        logError("setupFields", QStringLiteral("form post field: %1").arg(code));
        return false;
    }
    return true;
}

bool HttpConnection::setupData(HttpRequest *request, RequestIO &requestIO)
{
    switch (request->method) {
    case HttpMethod::Get:
    case HttpMethod::Delete:
        return true;
    case HttpMethod::Post:
        return setupPostData(request, requestIO);
    case HttpMethod::Put:
        return setupPutData(request, requestIO);
    default:
        return false;
    }
}

bool HttpConnection::setupPostData(HttpRequest *request, RequestIO &requestIO)
{
    // The source order for POST is data, then uploadDevice, then an empty body, so a request with
    // both data and a device sends the data. A form body was already set by setupFields.
    if (!request->data.isEmpty()) {
        const auto size = static_cast<curl_off_t>(request->data.size());
        // The size is set before COPYPOSTFIELDS so that libcurl copies exactly that many bytes,
        // zero bytes included, instead of stopping at the first zero.
        return checked(curl_easy_setopt(handle_, CURLOPT_POSTFIELDSIZE_LARGE, size), "setupData",
                       QStringLiteral("POST datasize %1").arg(size)) &&
               checked(curl_easy_setopt(handle_, CURLOPT_COPYPOSTFIELDS, request->data.constData()),
                       "setupData", QStringLiteral("POST data"));
    }
    if (request->uploadDevice) {
        // No size is given for a device, so libcurl sends the POST body chunked.
        requestIO.uploadFile.setDevice(request->uploadDevice);
        return checked(curl_easy_setopt(handle_, CURLOPT_READDATA, io(requestIO.uploadFile)),
                       "setupData", QStringLiteral("read data pointer"));
    }
    if (request->fields.isEmpty() && request->fileFields.isEmpty()) {
        // With no body at all, the size is 0 and POSTFIELDS is null, so libcurl sends an empty
        // POST instead of calling the read function.
        return checked(curl_easy_setopt(handle_, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(0)),
                       "setupData", QStringLiteral("POST datasize 0")) &&
               checked(curl_easy_setopt(handle_, CURLOPT_POSTFIELDS, nullptr), "setupData",
                       QStringLiteral("POST data"));
    }
    return true;
}

bool HttpConnection::setupPutData(HttpRequest *request, RequestIO &requestIO)
{
    // A form PUT already got its body from setupFields.
    if (!request->fields.isEmpty() || !request->fileFields.isEmpty())
        return true;
    // UPLOAD makes the request a PUT whose body comes from the read function.
    if (!checked(curl_easy_setopt(handle_, CURLOPT_UPLOAD, 1L), "setupData", QStringLiteral("PUT")))
        return false;
    CurlIO *source = io(requestIO.dummy);
    curl_off_t size = 0;
    // For PUT a device wins over data, and with neither the body is the dummy's, with size 0. Five
    // bytes of data give size 5 and a copy in uploadBuffer that lives until perform ends.
    if (request->uploadDevice) {
        requestIO.uploadFile.setDevice(request->uploadDevice);
        source = io(requestIO.uploadFile);
        size = request->uploadDevice->size();
    } else if (!request->data.isEmpty()) {
        requestIO.uploadBuffer.setData(request->data);
        source = io(requestIO.uploadBuffer);
        size = request->data.size();
    }
    return checked(curl_easy_setopt(handle_, CURLOPT_READDATA, source), "setupData",
                   QStringLiteral("read data pointer")) &&
           checked(curl_easy_setopt(handle_, CURLOPT_INFILESIZE_LARGE, size), "setupData",
                   QStringLiteral("put data size %1").arg(size));
}

bool HttpConnection::setupAnswerReading(HttpRequest *request, RequestIO &requestIO)
{
    if (!checked(curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, curlWriteCallback),
                 "setupAnswerReading", QStringLiteral("write data callback")))
        return false;
    bool ok = true;
    switch (request->answerMode) {
    case AnswerMode::ToMemory:
        ok = checked(curl_easy_setopt(handle_, CURLOPT_WRITEDATA, io(requestIO.answerBuffer)),
                     "setupAnswerReading", QStringLiteral("write data stream"));
        break;
    case AnswerMode::ToDevice:
        // The device is not owned. A null one makes FileIO::write fail, which libcurl reports as
        // code 23, mapped to LocalFileError.
        requestIO.answerFile.setDevice(request->answerDevice);
        ok = checked(curl_easy_setopt(handle_, CURLOPT_WRITEDATA, io(requestIO.answerFile)),
                     "setupAnswerReading", QStringLiteral("file write data stream"));
        break;
    // Any other mode drops the body through the dummy sink.
    default:
        ok = checked(curl_easy_setopt(handle_, CURLOPT_WRITEDATA, io(requestIO.dummy)),
                     "setupAnswerReading", QStringLiteral("write data stream"));
        break;
    }
    // In every mode the headers go to headerSink, through the same write callback.
    return ok &&
           checked(curl_easy_setopt(handle_, CURLOPT_HEADERFUNCTION, curlWriteCallback),
                   "setupAnswerReading", QStringLiteral("write header callback")) &&
           checked(curl_easy_setopt(handle_, CURLOPT_HEADERDATA, io(requestIO.headerSink)),
                   "setupAnswerReading", QStringLiteral("write header stream"));
}

void HttpConnection::fillAnswer(HttpRequest *request, RequestIO &requestIO, HttpAnswer &answer)
{
    long code = 0;
    // A failed lookup leaves code at 0.
    curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &code);
    answer.code_ = static_cast<int>(code);
    answer.headers_ = requestIO.headerSink.headers();
    // Only a body kept in memory lands in the answer and is logged; with ToDevice the body is
    // already in the device.
    if (request->answerMode == AnswerMode::ToMemory) {
        answer.body_ = requestIO.answerBuffer.data();
        if (logger_ && logger_->accepts(0)) {
            log(QStringLiteral("HttpConnection::fillAnswer: info answer: %1 %2")
                    .arg(code)
                    .arg(LogRedaction::redactAndCut(QString::fromUtf8(answer.body_),
                                                    LoggedAnswerLimit)),
                0);
        }
    }
    if (!request->followRedirects) {
        char *target = nullptr;
        curl_easy_getinfo(handle_, CURLINFO_REDIRECT_URL, &target);
        if (target)
            answer.redirectUrl_ = QUrl::fromEncoded(QByteArray(target));
    }
    curl_slist *cookies = nullptr;
    // The list holds every cookie the handle keeps, including those from earlier transfers. The
    // caller owns the list, hence the free.
    curl_easy_getinfo(handle_, CURLINFO_COOKIELIST, &cookies);
    answer.cookies_ = joinCurlList(cookies);
    curl_slist_free_all(cookies);
}

// Runs inside curl_easy_perform; libcurl passes 0 for a total it does not know yet.
int HttpConnection::progressCallback(void *connection, curl_off_t downloadTotal,
                                     curl_off_t downloadNow, curl_off_t uploadTotal,
                                     curl_off_t uploadNow)
{
    auto *self = static_cast<HttpConnection *>(connection);
    const HttpRequest *request = self->currentRequest_;
    if (request && request->progressCallback) {
        request->progressCallback(request->progressUserData, static_cast<double>(downloadTotal),
                                  static_cast<double>(downloadNow),
                                  static_cast<double>(uploadTotal), static_cast<double>(uploadNow));
    }
    // A non-zero result makes libcurl stop with code 42, which maps to Aborted.
    return self->isAborted() ? 1 : 0;
}

// By libcurl's numbers: some of the names changed meaning or were retired
// over libcurl's versions (51 and 60 both once meant a failed certificate).
VStatus HttpConnection::statusFromCurlCode(CURLcode code)
{
    // Codes not in the table, 0 included, give UnknownError, and the status keeps the number and
    // libcurl's text either way. For example, 28 gives NetworkError and 60 gives CertificateError.
    static const QHash<int, int> statusOfCode{
        {6, VStatus::NetworkError},      {7, VStatus::NetworkError},
        {28, VStatus::NetworkError},     {55, VStatus::NetworkError},
        {56, VStatus::NetworkError},     {51, VStatus::CertificateError},
        {60, VStatus::CertificateError}, {83, VStatus::CertificateError},
        {35, VStatus::ServerError},      {47, VStatus::ServerError},
        {52, VStatus::ServerError},      {61, VStatus::ServerError},
        {80, VStatus::ServerError},      {78, VStatus::NotFound},
        {23, VStatus::LocalFileError},   {26, VStatus::LocalFileError},
        {37, VStatus::LocalFileError},   {65, VStatus::LocalFileError},
        {1, VStatus::InternalError},     {2, VStatus::InternalError},
        {27, VStatus::InternalError},    {34, VStatus::InternalError},
        {41, VStatus::InternalError},    {43, VStatus::InternalError},
        {53, VStatus::InternalError},    {54, VStatus::InternalError},
        {58, VStatus::InternalError},    {59, VStatus::InternalError},
        {63, VStatus::InternalError},    {66, VStatus::InternalError},
        {77, VStatus::InternalError},    {82, VStatus::InternalError},
        {42, VStatus::Aborted},
    };
    const int number = static_cast<int>(code);
    return VStatus(statusOfCode.value(number, VStatus::UnknownError), number, curlText(code));
}
