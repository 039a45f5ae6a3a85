#pragma once

#include "core/base/VStatus.h"
#include "net/http/HttpAnswer.h"
#include "net/http/HttpRequest.h"

#include <QAtomicInt>
#include <QNetworkProxy>
#include <QRecursiveMutex>
#include <QSharedPointer>
#include <QString>

#include <curl/curl.h>

class Logger;
class RequestIO;

// The stall guard of every transfer (one slower than stallBytesPerSecond for
// stallSeconds ends as a time-out) and the time allowed to connect.
struct HttpTimeouts
{
    long stallSeconds = 90;
    long stallBytesPerSecond = 1;
    long connectSeconds = 60;
};

// The program's only HTTP(S) client: a synchronous client over one libcurl
// easy handle, reused from transfer to transfer so that connections, TLS
// sessions and cookies carry over until resetHandle. Execute runs a request
// on the calling thread and never judges the HTTP status code: any answer is
// a success here. A request that went out on a kept-alive connection the
// server closed before answering goes again once, on a new connection.
// Transfers of one connection are serialised by its own recursive mutex;
// abort() may be called from any thread.
class HttpConnection
{
public:
    using Timeouts = HttpTimeouts;

    explicit HttpConnection(Logger *logger, const Timeouts &timeouts = Timeouts());
    virtual ~HttpConnection();
    HttpConnection(const HttpConnection &) = delete;
    HttpConnection &operator=(const HttpConnection &) = delete;

    // A fresh handle: drops the cookies, open connections and caches.
    virtual void resetHandle();
    // Runs the request; on status 0 answer holds the new answer, otherwise
    // it is null.
    virtual VStatus Execute(HttpRequest *request, QSharedPointer<HttpAnswer> &answer);
    // Takes no lock: set before the transfers it concerns.
    virtual void setProxy(const QNetworkProxy &proxy);
    // The CA bundle that server certificates are checked against; when it is
    // empty or missing, the system's store is used. Takes no lock.
    virtual void setCaBundle(const QString &path);

    // The running transfer and every later one end as aborted until cleared.
    void abort() { abortFlag_.storeRelease(1); }
    void clearAbort() { abortFlag_.storeRelease(0); }
    bool isAborted() const { return abortFlag_.loadAcquire() != 0; }

    void setTimeouts(const Timeouts &timeouts) { timeouts_ = timeouts; }
    Timeouts timeouts() const { return timeouts_; }

    static VStatus statusFromCurlCode(CURLcode code);
    // The value of the X-VeltraneClient-OS header.
    static QString clientOsName();

protected:
    CURL *handle_ = nullptr;
    QAtomicInt abortFlag_;
    HttpRequest *currentRequest_ = nullptr;

private:
    static int progressCallback(void *connection, curl_off_t downloadTotal, curl_off_t downloadNow,
                                curl_off_t uploadTotal, curl_off_t uploadNow);

    void setupOptions(HttpRequest *request);
    void setupSsl(HttpRequest *request);
    bool setupProxy();
    bool setupUrl(HttpRequest *request);
    bool setupHeaders(const QMap<QString, QString> &headers, RequestIO &io);
    bool setupAuth(HttpRequest *request);
    bool setupCookies(HttpRequest *request);
    bool setupVerb(HttpRequest *request);
    bool setupFields(HttpRequest *request, RequestIO &io);
    bool addFilePart(const QString &name, const FileField &field, RequestIO &io);
    bool setupData(HttpRequest *request, RequestIO &io);
    bool setupPostData(HttpRequest *request, RequestIO &io);
    bool setupPutData(HttpRequest *request, RequestIO &io);
    bool setupAnswerReading(HttpRequest *request, RequestIO &io);
    void fillAnswer(HttpRequest *request, RequestIO &io, HttpAnswer &answer);
    // performed: what libcurl's perform gave, CURLE_OK when it did not run.
    VStatus transfer(HttpRequest *request, RequestIO &io, HttpAnswer &answer, CURLcode &performed);
    // One transfer from a reset handle; on a new connection when asked.
    VStatus transferOnce(HttpRequest *request, HttpAnswer &answer, bool freshConnection,
                         CURLcode &performed);
    // The transfer failed only because the server closed the kept-alive
    // connection it went out on, and the request may be sent again.
    bool closedAsReused(const HttpRequest &request, CURLcode performed) const;

    // Logs at level 1 "HttpConnection::step error: text".
    void logError(const char *step, const QString &text) const;
    // How a refused option's error line names libcurl's code: by libcurl's
    // text after ": ", or by its decimal number right after what.
    enum class CodeShown
    {
        Text,
        Number
    };
    // Logs the step's error for code; false unless code is 0.
    bool checked(CURLcode code, const char *step, const QString &what,
                 CodeShown shown = CodeShown::Text);
    void log(const QString &line, int level) const;

    Logger *logger_;
    QNetworkProxy proxy_;
    QRecursiveMutex mutex_;
    QString caBundle_;
    Timeouts timeouts_;
};
