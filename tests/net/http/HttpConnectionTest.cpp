#include "net/http/HttpConnection.h"
#include "core/base/Logger.h"
#include "core/base/VPath.h"
#include "net/http/InitLibraries.h"
#include "tests/support/RawHttpServer.h"
#include "tests/support/TestHttpServer.h"
#include "tools/peers/TestCertificateAuthority.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
using Reply = TestHttpServer::Reply;

class HttpConnectionTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { initLibraries(); }

    VStatus run(HttpRequest request, QSharedPointer<HttpAnswer> *answerOut = nullptr)
    {
        QSharedPointer<HttpAnswer> answer;
        const VStatus status = connection.Execute(&request, answer);
        EXPECT_EQ(status.isOk(), !answer.isNull());
        if (answerOut)
            *answerOut = answer;
        return status;
    }

    QSharedPointer<HttpAnswer> get(const QUrl &url)
    {
        QSharedPointer<HttpAnswer> answer;
        const VStatus status = run(HttpRequest(HttpMethod::Get, url).setAnswerToBuffer(), &answer);
        EXPECT_TRUE(status.isOk()) << status.message().toStdString();
        return answer;
    }

    Logger logger;
    HttpConnection connection{&logger};
};

QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &content)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    return path;
}

// A port on which nothing listens.
quint16 closedPort()
{
    RawHttpServer server;
    const quint16 port = server.port();
    server.stop();
    return port;
}
} // namespace

TEST_F(HttpConnectionTest, QueryItemsFollowTheUrlQueryInKeyOrder)
{
    RawHttpServer server;
    const VStatus status = run(HttpRequest(HttpMethod::Get, server.url(QStringLiteral("/path?z=0")))
                                   .setFields({{QStringLiteral("b"), QStringLiteral("2")},
                                               {QStringLiteral("a"), QStringLiteral("1 2")},
                                               {QStringLiteral("C"), QStringLiteral("é/&")}}));
    ASSERT_TRUE(status.isOk()) << status.message().toStdString();
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_TRUE(server.requests().first().startsWith(
        "GET /path?z=0&C=%C3%A9%2F%26&a=1%202&b=2 HTTP/1.1\r\n"))
        << server.requests().first().toStdString();
}

TEST_F(HttpConnectionTest, HeadersGoInKeyOrderFollowedByTheFixedOnes)
{
    RawHttpServer server;
    ASSERT_TRUE(run(HttpRequest(HttpMethod::Get, server.url())
                        .setHeaders({{QStringLiteral("Zeta"), QStringLiteral("1")},
                                     {QStringLiteral("beta"), QStringLiteral("2")},
                                     {QStringLiteral("Alpha"), QStringLiteral("3")}}))
                    .isOk());
    const QList<QByteArray> lines = RawHttpServer::headerLines(server.requests().value(0));
    QList<QByteArray> ours;
    for (const QByteArray &line : lines) {
        if (!line.startsWith("Host:") && !line.startsWith("Accept") &&
            !line.startsWith("User-Agent:"))
            ours << line;
    }
    EXPECT_EQ(ours,
              (QList<QByteArray>{"Alpha: 3", "Zeta: 1", "beta: 2", "X-VeltraneAPI-Version: 2.0",
                                 "X-VeltraneClient-OS: Linux"}));
    EXPECT_TRUE(lines.contains("User-Agent: " + Constants::UserAgent.toUtf8()));
}

TEST_F(HttpConnectionTest, FormPartsGoInKeyOrderWithFilePartsLast)
{
    QTemporaryDir dir;
    const QString first = writeFile(dir, QStringLiteral("one.txt"), "first file");
    const QString second = writeFile(dir, QStringLiteral("two.bin"), QByteArray(70000, 'x'));
    RawHttpServer server;
    const VStatus status =
        run(HttpRequest(HttpMethod::Post, server.url(QStringLiteral("/upload")))
                .setFields({{QStringLiteral("key"), QStringLiteral("k")},
                            {QStringLiteral("AWSAccessKeyId"), QStringLiteral("id")},
                            {QStringLiteral("acl"), QStringLiteral("private")}})
                .setFileFields({{QStringLiteral("file"), FileField(second, QString())},
                                {QStringLiteral("attachment"),
                                 FileField(first, QStringLiteral("announced.txt"))}}));
    ASSERT_TRUE(status.isOk()) << status.message().toStdString();
    const QByteArray request = server.requests().value(0);
    EXPECT_EQ(RawHttpServer::partNames(request),
              (QList<QByteArray>{"AWSAccessKeyId", "acl", "key", "attachment", "file"}));
    const QByteArray body = RawHttpServer::body(request);
    EXPECT_TRUE(body.contains("name=\"attachment\"; filename=\"announced.txt\"\r\n"));
    EXPECT_TRUE(body.contains("name=\"file\"; filename=\"two.bin\"\r\n"));
    EXPECT_TRUE(body.contains("\r\n\r\nfirst file\r\n"));
    EXPECT_TRUE(body.contains(QByteArray(70000, 'x')));
    EXPECT_TRUE(request.startsWith("POST /upload HTTP/1.1\r\n"));
    EXPECT_TRUE(RawHttpServer::head(request).contains("multipart/form-data; boundary="));
}

TEST_F(HttpConnectionTest, BodiesOfPutPostAndDelete)
{
    QTemporaryDir dir;
    QFile device(writeFile(dir, QStringLiteral("body.bin"), "device bytes"));
    ASSERT_TRUE(device.open(QIODevice::ReadOnly));
    struct Case
    {
        const char *name;
        HttpRequest request;
        QByteArray requestLine;
        QByteArray body;
    };
    RawHttpServer server;
    const QUrl url = server.url(QStringLiteral("/r"));
    const auto fields = QMap<QString, QString>{{QStringLiteral("a"), QStringLiteral("1")}};
    const QList<Case> cases{
        {"empty put", HttpRequest(HttpMethod::Put, url), "PUT /r HTTP/1.1", ""},
        {"put data", HttpRequest(HttpMethod::Put, url).setData("put bytes"), "PUT /r HTTP/1.1",
         "put bytes"},
        {"put device", HttpRequest(HttpMethod::Put, url).setUploadDevice(&device),
         "PUT /r HTTP/1.1", "device bytes"},
        {"post data", HttpRequest(HttpMethod::Post, url).setData("a=1&b=2"), "POST /r HTTP/1.1",
         "a=1&b=2"},
        {"empty post", HttpRequest(HttpMethod::Post, url), "POST /r HTTP/1.1", ""},
        {"delete with fields", HttpRequest(HttpMethod::Delete, url).setFields(fields),
         "DELETE /r HTTP/1.1", ""},
    };
    for (qsizetype i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        ASSERT_TRUE(run(cases[i].request).isOk());
        ASSERT_TRUE(server.waitForRequests(static_cast<int>(i + 1)));
        const QByteArray request = server.requests().value(i);
        EXPECT_TRUE(request.startsWith(cases[i].requestLine + "\r\n")) << request.toStdString();
        EXPECT_EQ(RawHttpServer::body(request), cases[i].body);
        if (cases[i].body.isEmpty() && !request.startsWith("DELETE")) {
            EXPECT_TRUE(RawHttpServer::head(request).contains("Content-Length: 0\r\n"));
        }
    }
}

TEST_F(HttpConnectionTest, AnyAnswerIsASuccessWithItsCodeBodyAndHeaders)
{
    TestHttpServer server;
    for (const int code : {200, 201, 404, 422, 500}) {
        Reply reply = Reply::text(code, "body " + QByteArray::number(code));
        reply.headers = {{"ETag", "\"abc\""}, {"X-Repeated", "1"}, {"X-Repeated", "2"}};
        server.route("GET", QStringLiteral("/code/%1").arg(code), reply);
    }
    for (const int code : {200, 201, 404, 422, 500}) {
        SCOPED_TRACE(code);
        const auto answer = get(server.url(QStringLiteral("/code/%1").arg(code)));
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->code(), code);
        EXPECT_EQ(answer->body(), "body " + QByteArray::number(code));
        EXPECT_EQ(answer->header(QStringLiteral("etag")), QStringLiteral("\"abc\""));
        EXPECT_EQ(answer->header(QStringLiteral("ETAG")), QStringLiteral("\"abc\""));
        EXPECT_EQ(answer->header(QStringLiteral("x-repeated")), QStringLiteral("2"));
        EXPECT_EQ(answer->header(QStringLiteral("X-Missing")), QString());
    }
}

TEST_F(HttpConnectionTest, DiscardedAnswerLeavesTheBodyEmpty)
{
    TestHttpServer server;
    server.route("GET", QStringLiteral("/x"), Reply::text(200, "dropped"));
    QSharedPointer<HttpAnswer> answer;
    ASSERT_TRUE(
        run(HttpRequest(HttpMethod::Get, server.url(QStringLiteral("/x"))), &answer).isOk());
    EXPECT_EQ(answer->code(), 200);
    EXPECT_TRUE(answer->body().isEmpty());
}

TEST_F(HttpConnectionTest, AnswerToDeviceIsStreamedIntoIt)
{
    TestHttpServer server;
    Reply reply;
    reply.generatedLength = 3 * 1024 * 1024 + 17;
    server.route("GET", QStringLiteral("/big"), reply);
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    QSharedPointer<HttpAnswer> answer;
    ASSERT_TRUE(run(HttpRequest(HttpMethod::Get, server.url(QStringLiteral("/big")))
                        .setAnswerDevice(&file)
                        .disableAcceptEncoding(),
                    &answer)
                    .isOk());
    EXPECT_TRUE(answer->body().isEmpty());
    file.flush();
    ASSERT_EQ(file.size(), reply.generatedLength);
    file.seek(0);
    EXPECT_EQ(file.readAll(), TestHttpServer::generatedBytes(0, reply.generatedLength));
}

TEST_F(HttpConnectionTest, HeadersAreThoseOfTheLastResponseAfterRedirects)
{
    TestHttpServer server;
    Reply first = Reply::redirect("/second");
    first.headers.append(qMakePair(QByteArray("X-First"), QByteArray("1")));
    Reply second = Reply::redirect("/final", 301);
    second.headers.append(qMakePair(QByteArray("X-Second"), QByteArray("2")));
    Reply final = Reply::text(200, "done");
    final.headers.append(qMakePair(QByteArray("X-Final"), QByteArray("3")));
    server.route("GET", QStringLiteral("/first"), first);
    server.route("GET", QStringLiteral("/second"), second);
    server.route("GET", QStringLiteral("/final"), final);

    const auto answer = get(server.url(QStringLiteral("/first")));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->code(), 200);
    EXPECT_EQ(answer->body(), "done");
    EXPECT_EQ(answer->header(QStringLiteral("X-Final")), QStringLiteral("3"));
    EXPECT_TRUE(answer->header(QStringLiteral("X-First")).isEmpty());
    EXPECT_TRUE(answer->header(QStringLiteral("X-Second")).isEmpty());
    EXPECT_TRUE(answer->redirectUrl().isEmpty());
    EXPECT_EQ(server.requestCount(), 3);
}

TEST_F(HttpConnectionTest, WithRedirectsOffTheRedirectItselfIsReturned)
{
    TestHttpServer server;
    server.route("GET", QStringLiteral("/from"), Reply::redirect("/to?x=1"));
    QSharedPointer<HttpAnswer> answer;
    ASSERT_TRUE(
        run(HttpRequest(HttpMethod::Get, server.url(QStringLiteral("/from"))).disableRedirects(),
            &answer)
            .isOk());
    EXPECT_EQ(answer->code(), 302);
    EXPECT_EQ(answer->redirectUrl().toString(),
              server.url(QStringLiteral("/to")).toString() + QStringLiteral("?x=1"));
    EXPECT_EQ(server.requestCount(), 1);
}

TEST_F(HttpConnectionTest, RedirectsAreLimitedInNumberAndToWebAddresses)
{
    TestHttpServer server;
    server.route("GET", QStringLiteral("/loop/(\\d+)"), [](const TestHttpServer::Request &r) {
        return Reply::redirect("/loop/" + QByteArray::number(r.captures[0].toInt() + 1));
    });
    server.route("GET", QStringLiteral("/local"), Reply::redirect("file:///etc/passwd"));
    server.route("GET", QStringLiteral("/pseudo"), Reply::redirect("cova+https://x/?u=1"));

    VStatus status = run(HttpRequest(HttpMethod::Get, server.url(QStringLiteral("/loop/0"))));
    EXPECT_EQ(status.code(), VStatus::ServerError);
    EXPECT_EQ(status.detail(), CURLE_TOO_MANY_REDIRECTS);
    EXPECT_EQ(server.requestCount(), 6);

    for (const char *path : {"/local", "/pseudo"}) {
        SCOPED_TRACE(path);
        status = run(HttpRequest(HttpMethod::Get, server.url(QString::fromLatin1(path))));
        EXPECT_EQ(status.code(), VStatus::InternalError);
        EXPECT_EQ(status.detail(), CURLE_UNSUPPORTED_PROTOCOL);
    }
}

TEST_F(HttpConnectionTest, CookiesAreKeptByTheHandleUntilItIsReset)
{
    TestHttpServer server;
    Reply login = Reply::text(200, "in");
    login.headers = {{"Set-Cookie", "session=s3cr3t; Path=/"}, {"Set-Cookie", "theme=dark"}};
    server.route("POST", QStringLiteral("/login"), login);
    server.route("GET", QStringLiteral("/check"), Reply::text(200, "ok"));

    QSharedPointer<HttpAnswer> answer;
    ASSERT_TRUE(
        run(HttpRequest(HttpMethod::Post, server.url(QStringLiteral("/login"))), &answer).isOk());
    const QString cookieText = answer->cookies();
    EXPECT_EQ(cookieText.split(QLatin1Char('\n')).size(), 2);
    EXPECT_TRUE(cookieText.contains(QStringLiteral("session\ts3cr3t")));

    get(server.url(QStringLiteral("/check")));
    EXPECT_EQ(server.lastRequest().header("Cookie"), "session=s3cr3t; theme=dark");

    connection.resetHandle();
    get(server.url(QStringLiteral("/check")));
    EXPECT_FALSE(server.lastRequest().hasHeader("Cookie"));

    // The saved cookie text brings the session back to a fresh handle.
    ASSERT_TRUE(run(HttpRequest(HttpMethod::Get, server.url(QStringLiteral("/check")))
                        .setCookies(cookieText))
                    .isOk());
    EXPECT_EQ(server.lastRequest().header("Cookie"), "session=s3cr3t; theme=dark");
}

TEST_F(HttpConnectionTest, TransportFailuresMapToTheirStatus)
{
    TestCertificateAuthority trusted;
    TestCertificateAuthority untrusted;
    ASSERT_TRUE(trusted.isValid() && untrusted.isValid());
    TestHttpServer stranger(untrusted);
    stranger.route("GET", QStringLiteral("/"), Reply::text(200, "hello"));
    RawHttpServer silent(QByteArray{});
    connection.setCaBundle(trusted.caBundlePath());

    struct Case
    {
        const char *name;
        QUrl url;
        int status;
        int detail;
    };
    const QList<Case> cases{
        {"refused", QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(closedPort())),
         VStatus::NetworkError, CURLE_COULDNT_CONNECT},
        {"untrusted certificate", stranger.url(), VStatus::CertificateError,
         CURLE_PEER_FAILED_VERIFICATION},
        {"closed without answer", silent.url(), VStatus::ServerError, CURLE_GOT_NOTHING},
        {"unknown scheme", QUrl(QStringLiteral("cova+https://localhost/")), VStatus::InternalError,
         CURLE_UNSUPPORTED_PROTOCOL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const VStatus status = run(HttpRequest(HttpMethod::Get, c.url));
        EXPECT_EQ(status.code(), c.status) << status.message().toStdString();
        EXPECT_EQ(status.detail(), c.detail);
        EXPECT_FALSE(status.message().isEmpty());
    }
}

// Answers the first request of its first connection and keeps that
// connection open; on the next request it arrives on, it closes it without a
// byte of answer, as a server does whose idle limit ends just as the client
// sends on the connection again. Every later connection is answered once.
class ClosingKeptAliveServer
{
public:
    // When the kept-alive connection is closed: once the whole next request
    // is read, or as soon as its head is, with a reset, while the client
    // still sends its body.
    enum class CloseAt
    {
        WholeRequest,
        Head,
    };

    explicit ClosingKeptAliveServer(CloseAt closeAt = CloseAt::WholeRequest)
        : listening_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
        , closeAt_(closeAt)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        auto *raw = reinterpret_cast<sockaddr *>(&address);
        if (::bind(listening_, raw, length) == 0 && ::listen(listening_, 8) == 0 &&
            ::getsockname(listening_, raw, &length) == 0)
            port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~ClosingKeptAliveServer()
    {
        ::shutdown(listening_, SHUT_RDWR);
        thread_.join();
        ::close(listening_);
    }
    ClosingKeptAliveServer(const ClosingKeptAliveServer &) = delete;
    ClosingKeptAliveServer &operator=(const ClosingKeptAliveServer &) = delete;

    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/r").arg(port_)); }
    // Requests read, by the connection they came on (counted from 1).
    std::vector<std::pair<int, QByteArray>> requests() const
    {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void serve()
    {
        int connection = 0;
        for (;;) {
            const int socket = ::accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC);
            if (socket < 0)
                return;
            ++connection;
            // The first connection is closed at its second request, every
            // later one after its first answer.
            const int answered = connection == 1 ? 1 : -1;
            for (int served = 0;; ++served) {
                const bool headOnly = served == answered && closeAt_ == CloseAt::Head;
                const QByteArray request = readRequest(socket, headOnly);
                if (request.isEmpty())
                    break;
                if (headOnly) {
                    // Closed with unread bytes and no lingering: a reset.
                    const linger reset{1, 0};
                    ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                }
                {
                    std::lock_guard lock(mutex_);
                    requests_.emplace_back(connection, request);
                }
                if (served == answered)
                    break;
                const QByteArray answer = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nserved";
                if (::send(socket, answer.constData(), static_cast<size_t>(answer.size()),
                           MSG_NOSIGNAL) != answer.size())
                    break;
                if (connection > 1)
                    break;
            }
            ::close(socket);
        }
    }

    // One whole request (head and a body of its Content-Length), or its
    // head and what came with it; empty when the peer closes first.
    static QByteArray readRequest(int socket, bool headOnly)
    {
        QByteArray bytes;
        qsizetype wanted = -1;
        while (wanted < 0 || (!headOnly && bytes.size() < wanted)) {
            char buffer[4096];
            const ssize_t read = ::recv(socket, buffer, sizeof buffer, 0);
            if (read <= 0)
                return {};
            bytes.append(buffer, read);
            const qsizetype headEnd = bytes.indexOf("\r\n\r\n");
            if (wanted < 0 && headEnd >= 0) {
                const QByteArray head = bytes.left(headEnd).toLower();
                const qsizetype field = head.indexOf("content-length:");
                const qsizetype length =
                    field < 0 ? 0
                              : head.mid(field + 15, head.indexOf("\r\n", field) - field - 15)
                                    .trimmed()
                                    .toLongLong();
                wanted = headEnd + 4 + length;
            }
        }
        return bytes;
    }

    int listening_;
    const CloseAt closeAt_;
    int port_ = -1;
    mutable std::mutex mutex_;
    std::vector<std::pair<int, QByteArray>> requests_;
    std::thread thread_;
};

// A request that got nothing on a reused connection the server closed is
// sent again once, on a fresh connection, and answered there: also one
// whose sending the closing broke off (a body far larger than the sockets'
// buffers is still being sent when the reset comes back).
TEST_F(HttpConnectionTest, AKeptAliveConnectionClosedAsItIsReusedIsReplacedByAFreshOne)
{
    using CloseAt = ClosingKeptAliveServer::CloseAt;
    struct Case
    {
        const char *name;
        int method;
        QByteArray data;
        CloseAt closeAt;
    };
    const QByteArray large(8 * 1024 * 1024, 'x');
    const QList<Case> cases{{"get", HttpMethod::Get, {}, CloseAt::WholeRequest},
                            {"post data", HttpMethod::Post, "a=1", CloseAt::WholeRequest},
                            {"put data", HttpMethod::Put, "a=1", CloseAt::WholeRequest},
                            {"post cut off while sent", HttpMethod::Post, large, CloseAt::Head},
                            {"put cut off while sent", HttpMethod::Put, large, CloseAt::Head}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ClosingKeptAliveServer server(c.closeAt);
        QSharedPointer<HttpAnswer> answer;
        ASSERT_TRUE(
            run(HttpRequest(c.method, server.url()).setData(c.data).setAnswerToBuffer(), &answer)
                .isOk());
        const VStatus status =
            run(HttpRequest(c.method, server.url()).setData(c.data).setAnswerToBuffer(), &answer);
        ASSERT_TRUE(status.isOk()) << status.message().toStdString();
        EXPECT_EQ(answer->body(), "served");
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 3u);
        EXPECT_EQ(requests[1].first, 1) << "the connection was reused";
        // libcurl's own attempt to send again may open a connection first.
        EXPECT_GT(requests[2].first, 1) << "the request went again on a fresh connection";
        EXPECT_TRUE(RawHttpServer::body(requests[2].second) == c.data);
    }
}

TEST_F(HttpConnectionTest, TrustedCertificateIsAcceptedForEveryListedName)
{
    TestCertificateAuthority authority;
    TestHttpServer server(authority);
    server.route("GET", QStringLiteral("/"), Reply::text(200, "secure"));
    connection.setCaBundle(authority.caBundlePath());
    for (const QString &host :
         {QStringLiteral("localhost"), QStringLiteral("api.localhost"),
          QStringLiteral("bucket.s3.localhost"), QStringLiteral("127.0.0.1")}) {
        SCOPED_TRACE(host.toStdString());
        const auto answer = get(server.url(QStringLiteral("/"), host));
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->body(), "secure");
    }
}

TEST_F(HttpConnectionTest, StalledTransferEndsAsTimeOut)
{
    TestHttpServer server;
    Reply reply;
    reply.generatedLength = 100000;
    reply.stallAfter = 5000;
    server.route("GET", QStringLiteral("/stall"), reply);
    // curl averages the speed over its last few seconds: with a floor of one
    // byte a second, the first 5,000 bytes would hold the verdict off for
    // five seconds more.
    connection.setTimeouts({1, 100000, 60});
    const VStatus status = run(HttpRequest(HttpMethod::Get, server.url(QStringLiteral("/stall"))));
    EXPECT_EQ(status.code(), VStatus::NetworkError);
    EXPECT_EQ(status.detail(), CURLE_OPERATION_TIMEDOUT);
}

TEST_F(HttpConnectionTest, AbortEndsTheRunningTransferAndLaterOnesUntilCleared)
{
    TestHttpServer server;
    Reply stalled;
    stalled.generatedLength = 100000;
    stalled.stallAfter = 5000;
    server.route("GET", QStringLiteral("/stall"), stalled);
    server.route("GET", QStringLiteral("/ok"), Reply::text(200, "ok"));

    std::thread aborter([&] {
        server.waitForRequests(1);
        connection.abort();
    });
    VStatus status = run(HttpRequest(HttpMethod::Get, server.url(QStringLiteral("/stall"))));
    aborter.join();
    EXPECT_EQ(status.code(), VStatus::Aborted);
    EXPECT_EQ(status.detail(), CURLE_ABORTED_BY_CALLBACK);
    EXPECT_TRUE(connection.isAborted());

    status = run(HttpRequest(HttpMethod::Get, server.url(QStringLiteral("/ok"))));
    EXPECT_EQ(status.code(), VStatus::Aborted);
    EXPECT_EQ(server.requestCount(), 1);

    connection.clearAbort();
    EXPECT_TRUE(get(server.url(QStringLiteral("/ok"))));
}

TEST_F(HttpConnectionTest, LocalFileFailures)
{
    QTemporaryDir dir;
    TestHttpServer server;
    server.route("", QStringLiteral(".*"), Reply::text(200, "some answer body"));

    // A file part that cannot be opened fails before anything is sent.
    VStatus status =
        run(HttpRequest(HttpMethod::Post, server.url())
                .setFileFields({{QStringLiteral("file"),
                                 FileField(dir.filePath(QStringLiteral("missing")), QString())}}));
    EXPECT_EQ(status.code(), VStatus::UnknownError);
    EXPECT_EQ(status.detail(), 0);
    EXPECT_EQ(server.requestCount(), 0);

    // An answer device that refuses to write.
    QFile readOnly(writeFile(dir, QStringLiteral("ro"), "x"));
    ASSERT_TRUE(readOnly.open(QIODevice::ReadOnly));
    status = run(HttpRequest(HttpMethod::Get, server.url()).setAnswerDevice(&readOnly));
    EXPECT_EQ(status.code(), VStatus::LocalFileError);
    EXPECT_EQ(status.detail(), CURLE_WRITE_ERROR);

    // An upload device that cannot be read.
    QFile writeOnly(dir.filePath(QStringLiteral("wo")));
    ASSERT_TRUE(writeOnly.open(QIODevice::WriteOnly));
    writeOnly.write("abc");
    status = run(HttpRequest(HttpMethod::Put, server.url()).setUploadDevice(&writeOnly));
    EXPECT_EQ(status.code(), VStatus::LocalFileError);
    EXPECT_EQ(status.detail(), CURLE_READ_ERROR);
}

TEST_F(HttpConnectionTest, ProxyTypes)
{
    TestHttpServer server;
    server.route("GET", QStringLiteral("/"), Reply::text(200, "direct"));

    connection.setProxy(
        QNetworkProxy(QNetworkProxy::HttpCachingProxy, QStringLiteral("127.0.0.1"), server.port()));
    VStatus status = run(HttpRequest(HttpMethod::Get, server.url()));
    EXPECT_EQ(status.code(), VStatus::UnknownError);
    EXPECT_EQ(server.requestCount(), 0);

    // No proxy means none, even when the environment names one.
    qputenv("http_proxy", QStringLiteral("http://127.0.0.1:%1").arg(closedPort()).toLatin1());
    connection.setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    status = run(HttpRequest(HttpMethod::Get, server.url()));
    qunsetenv("http_proxy");
    EXPECT_TRUE(status.isOk()) << status.message().toStdString();

    // An HTTP proxy gets the whole address in its request line.
    RawHttpServer proxy;
    connection.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"),
                                      proxy.port(), QStringLiteral("user"), QStringLiteral("pw")));
    ASSERT_TRUE(
        run(HttpRequest(HttpMethod::Get, QUrl(QStringLiteral("http://example.invalid/p")))).isOk());
    EXPECT_TRUE(proxy.requests().value(0).startsWith("GET http://example.invalid/p HTTP/1.1"));
}

TEST_F(HttpConnectionTest, ProgressCallbackSeesTheTransferredBytes)
{
    TestHttpServer server;
    Reply reply;
    reply.generatedLength = 1000000;
    server.route("GET", QStringLiteral("/"), reply);
    struct Seen
    {
        double downloadTotal = 0;
        double downloadNow = 0;
        int calls = 0;
    } seen;
    const auto callback = [](void *data, double dt, double dn, double, double) {
        auto *s = static_cast<Seen *>(data);
        s->downloadTotal = dt;
        s->downloadNow = dn;
        ++s->calls;
    };
    ASSERT_TRUE(run(HttpRequest(HttpMethod::Get, server.url()).setProgressCallback(callback, &seen))
                    .isOk());
    EXPECT_GT(seen.calls, 0);
    EXPECT_EQ(seen.downloadTotal, 1000000.0);
    EXPECT_EQ(seen.downloadNow, 1000000.0);
}

TEST_F(HttpConnectionTest, TheLogHidesSecretsOfRequestsAndAnswers)
{
    QTemporaryDir dir;
    const QString logPath = dir.filePath(QStringLiteral("log.txt"));
    {
        Logger fileLogger(logPath);
        fileLogger.setLevel(0);
        HttpConnection traced(&fileLogger);
        TestHttpServer server;
        server.route("", QStringLiteral(".*"),
                     Reply::text(200, "<auth><password>answer-secret</password></auth>"));
        HttpRequest request(HttpMethod::Post, server.url(QStringLiteral("/in")));
        request
            .setFields({{QStringLiteral("password"), QStringLiteral("field-secret")},
                        {QStringLiteral("signature"), QStringLiteral("sig-secret")},
                        {QStringLiteral("email"), QStringLiteral("me@example.org")}})
            .setCookies(QStringLiteral("localhost\tFALSE\t/\tFALSE\t0\tsid\tcookie-secret"))
            .setAnswerToBuffer();
        request.auth = QStringLiteral("me:auth-secret");
        QSharedPointer<HttpAnswer> answer;
        ASSERT_TRUE(traced.Execute(&request, answer).isOk());
        HttpRequest presigned(
            HttpMethod::Get,
            QUrl(QStringLiteral("http://127.0.0.1:%1/o?Signature=url-secret").arg(closedPort())));
        EXPECT_FALSE(traced.Execute(&presigned, answer).isOk());
    }
    QFile log(logPath);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    EXPECT_TRUE(text.contains("HttpConnection::Execute: info request: <HttpRequest method=1"));
    EXPECT_TRUE(text.contains("HttpConnection::fillAnswer: info answer: 200"));
    EXPECT_TRUE(text.contains("HttpConnection::Execute error was for request"));
    EXPECT_TRUE(text.contains("me@example.org"));
    for (const char *secret : {"field-secret", "sig-secret", "cookie-secret", "auth-secret",
                               "answer-secret", "url-secret"})
        EXPECT_FALSE(text.contains(secret)) << secret;
}

TEST_F(HttpConnectionTest, ConnectTimeoutEndsAConnectThatHangs)
{
    // A listener that never accepts, with its accept queue already full:
    // the kernel leaves further handshakes unanswered.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length), 0);
    std::vector<int> fillers;
    for (int i = 0; i < 3; ++i) {
        const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ::connect(filler, reinterpret_cast<sockaddr *>(&address), sizeof(address));
        fillers.push_back(filler);
    }

    connection.setTimeouts({90, 1, 1});
    const VStatus status =
        run(HttpRequest(HttpMethod::Get,
                        QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(ntohs(address.sin_port)))));
    EXPECT_EQ(status.code(), VStatus::NetworkError);
    EXPECT_EQ(status.detail(), CURLE_OPERATION_TIMEDOUT);
    for (const int fd : fillers)
        ::close(fd);
    ::close(listener);
}

// libcurl refuses a proxy setting longer than its input limit: the request
// is not sent, and the line names the setting with libcurl's code number.
TEST_F(HttpConnectionTest, ARefusedProxySettingIsLoggedWithItsCodeNumber)
{
    QTemporaryDir dir;
    const QString logPath = dir.filePath(QStringLiteral("log.txt"));
    const QString tooLong(8000001, QLatin1Char('x'));
    TestHttpServer server;
    server.route("GET", QStringLiteral("/"), Reply::text(200, "direct"));
    {
        Logger fileLogger(logPath);
        HttpConnection refused(&fileLogger);
        refused.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"),
                                       server.port(), QStringLiteral("user"), tooLong));
        HttpRequest request(HttpMethod::Get, server.url());
        QSharedPointer<HttpAnswer> answer;
        EXPECT_FALSE(refused.Execute(&request, answer).isOk());
    }
    EXPECT_EQ(server.requestCount(), 0);
    QFile log(logPath);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    EXPECT_TRUE(text.contains(QByteArray("HttpConnection::setupProxy error: proxy password ") +
                              QByteArray::number(CURLE_BAD_FUNCTION_ARGUMENT) + "\n"))
        << text.left(2000).toStdString();
}
