/*
 * Runs the dev server program as a separate process and checks it end to end through its two https
 * ports: the service a client signs in to and the admin port guarded by a bearer token.
 * DevServerProcess starts the program on free ports and waits for its ready summary. It then reads
 * the admin URL, token, service URL, CA file and demo credentials from admin.ini in the state
 * folder. Every request helper uses those fields, so waitUntilReady must succeed first. The tests
 * cover the demo content, a restart over the same state, large admin bodies and the README's admin
 * commands run in bash.
 */
#include "core/xml/VXMLDocument.h"
#include "tests/tools/CurlSession.h"

#include <QDir>
#include <QProcess>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {
// The dev server program as a person starts it, on free ports, with its
// state and the program folder in temporary folders.
class DevServerProcess
{
public:
    // An empty stateDir: the default one, in the program folder.
    DevServerProcess(const QString &stateDir, const QString &programDir, int s3Port = 0)
        : stateDir_(stateDir.isEmpty() ? programDir + QStringLiteral("/devserver") : stateDir)
    {
        // The program path comes in through a compile-time macro.
        process_.setProgram(QStringLiteral(CORVANE_DEVSERVER_PROGRAM));
        // Port 0 for the service and admin ports lets the program choose free ones, which are read
        // back later from admin.ini. The s3 port is passed as given: 0 unless a test needs it
        // fixed across a restart.
        QStringList arguments{QStringLiteral("--program-dir"), programDir,
                              QStringLiteral("--port"),        QStringLiteral("0"),
                              QStringLiteral("--admin-port"),  QStringLiteral("0"),
                              QStringLiteral("--s3-port"),     QString::number(s3Port)};
        // Without --state the program uses its default folder, which the constructor records as
        // programDir/devserver so that admin.ini is looked for there.
        if (!stateDir.isEmpty())
            arguments << QStringLiteral("--state") << stateDir;
        process_.setArguments(arguments);
        process_.start();
    }

    ~DevServerProcess() { stop(); }

    // Waits for the summary it prints once everything runs.
    bool waitUntilReady()
    {
        // Output accumulates across reads until the summary line appears. A minute without new
        // output counts as failure, and so does the process ending first.
        while (!output_.contains("Stop with")) {
            if (!process_.waitForReadyRead(60000)) {
                return false;
            }
            output_ += process_.readAllStandardOutput();
        }
        // admin.ini is read only after the summary has been seen.
        const QSettings admin(stateDir_ + QStringLiteral("/admin.ini"), QSettings::IniFormat);
        adminUrl = admin.value(QStringLiteral("admin/url")).toByteArray();
        token = admin.value(QStringLiteral("admin/token")).toByteArray();
        serviceUrl = admin.value(QStringLiteral("service/url")).toByteArray();
        ca = admin.value(QStringLiteral("service/ca")).toString();
        email = admin.value(QStringLiteral("demo/email")).toByteArray();
        password = admin.value(QStringLiteral("demo/password")).toByteArray();
        // An empty token means admin.ini was missing or incomplete, and the server cannot be used.
        return !token.isEmpty();
    }

    void stop()
    {
        // terminate asks the program to end rather than killing it, and the wait lets it finish.
        // The restart test then checks that the exit code is 0.
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            process_.waitForFinished(60000);
        }
    }

    int exitCode() const { return process_.exitCode(); }
    // Standard error is appended, so a failing assertion also shows what the program wrote there.
    QByteArray output() { return output_ + process_.readAllStandardError(); }

    QByteArray adminUrl;
    QByteArray token;
    QByteArray serviceUrl;
    QString ca;
    QByteArray email;
    QByteArray password;

private:
    QString stateDir_;
    QProcess process_;
    QByteArray output_;
};

class DevServerTest : public ::testing::Test
{
protected:
    CurlSession::Response admin(DevServerProcess &server, const QByteArray &method,
                                const QByteArray &pathAndQuery) const
    {
        CurlSession::Request request;
        request.method = method;
        request.url = server.adminUrl + pathAndQuery;
        request.headers = {{"Authorization", "Bearer " + server.token}};
        // Each request is verified against the CA file the running server reported.
        return CurlSession(server.ca).execute(request);
    }

    // Signs in as the demo account; the session cookie.
    QByteArray signIn(DevServerProcess &server) const
    {
        CurlSession::Request request;
        request.method = "POST";
        request.url = server.serviceUrl + "/corvane/api/sessions";
        // These are the service API's sign-in form fields; the third member of each part is left
        // empty.
        request.form = {{"user[email]", server.email, {}}, {"user[password]", server.password, {}}};
        const CurlSession::Response answer = CurlSession(server.ca).execute(request);
        EXPECT_EQ(answer.status, 200) << answer.body.toStdString();
        // Only the name=value part of the Set-Cookie header is kept, as a Cookie header wants it:
        // "s=abc; Path=/" gives "s=abc".
        return answer.headers.value("set-cookie").split(';').first();
    }

    CurlSession::Response get(DevServerProcess &server, const QByteArray &cookie,
                              const QByteArray &path) const
    {
        CurlSession::Request request;
        request.url = server.serviceUrl + path;
        request.headers = {{"Cookie", cookie}};
        return CurlSession(server.ca).execute(request);
    }

    static QByteArray readAll(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The s3 domain the server wrote into preconf.ini in the program folder.
    QString presetS3Domain() const
    {
        const QSettings preset(program + QStringLiteral("/preconf.ini"), QSettings::IniFormat);
        return preset.value(QStringLiteral("debug/s3_domain")).toString();
    }

    // A loopback port free a moment ago.
    static int freePort()
    {
        // Listening on port 0 lets the system pick a port. The probe closes on return and frees
        // the port for the server; the result is 0 when listening fails.
        QTcpServer probe;
        return probe.listen(QHostAddress::LocalHost) ? probe.serverPort() : 0;
    }

    CurlSession::Response postBody(DevServerProcess &server, const QByteArray &pathAndQuery,
                                   const QByteArray &contentType, const QByteArray &body) const
    {
        CurlSession::Request request;
        request.method = "POST";
        request.url = server.adminUrl + pathAndQuery;
        request.headers = {{"Authorization", "Bearer " + server.token},
                           {"Content-Type", contentType}};
        request.body = body;
        return CurlSession(server.ca).execute(request);
    }

    // The admin routes a table lists, as its rows begin: | `POST /rooms/add` ...
    static QList<QByteArray> tableRoutes(const QByteArray &text)
    {
        QList<QByteArray> routes;
        for (const QByteArray &line : text.split('\n')) {
            for (const QByteArray &method : {QByteArray("| `GET /"), QByteArray("| `POST /")}) {
                if (line.startsWith(method)) {
                    // The route starts at the slash, one character before the end of the prefix,
                    // and runs to the next backtick: "| `POST /rooms/add` ..." gives "/rooms/add",
                    // without its method.
                    const qsizetype start = method.size() - 1;
                    routes.append(line.mid(start, line.indexOf('`', start) - start));
                }
            }
        }
        return routes;
    }

    static QByteArray firstRoomId(const QByteArray &tree)
    {
        // The id is the word after the first "room " in the tree listing: "room abc Documents"
        // gives "abc".
        return tree.mid(tree.indexOf("room ") + 5).split(' ').first();
    }

    // Each test gets its own temporary root, which is removed when the fixture ends; the state and
    // program folders are paths inside it.
    QTemporaryDir root;
    QString state = root.filePath(QStringLiteral("state"));
    QString program = root.filePath(QStringLiteral("program"));
};
} // namespace

TEST_F(DevServerTest, ServesTheDemoAccountAndTakesChangesThroughTheAdminPort)
{
    DevServerProcess server(state, program);
    ASSERT_TRUE(server.waitUntilReady()) << server.output().toStdString();

    // preconf.ini in the program folder must carry the service domain, an s3 domain on localhost
    // and the first-run login flag.
    const QSettings preset(program + QStringLiteral("/preconf.ini"), QSettings::IniFormat);
    EXPECT_EQ("https://" + preset.value(QStringLiteral("debug/master_domain")).toByteArray(),
              server.serviceUrl);
    EXPECT_TRUE(preset.value(QStringLiteral("debug/s3_domain"))
                    .toString()
                    .startsWith(QLatin1String("s3.localhost:")));
    EXPECT_TRUE(preset.value(QStringLiteral("firstrun/show_login")).toBool());
    EXPECT_TRUE(QFile::exists(program + QStringLiteral("/curl-ca-bundle.crt")));

    const QByteArray cookie = signIn(server);
    const CurlSession::Response rooms = get(server, cookie, "/corvane/api/rooms");
    ASSERT_EQ(rooms.status, 200);
    // The demo content counts as transferred bytes, so the quota header is above 500 from the
    // start.
    EXPECT_GT(rooms.headers.value("x-corvane-quota-transferred").toLongLong(), 500)
        << "the demo content counts toward the quota";
    VXMLDocument list(rooms.body);
    EXPECT_EQ(list.text(QStringLiteral("rooms/room/name")), QStringLiteral("Documents"));
    const QByteArray roomId = list.text(QStringLiteral("rooms/room/id")).toLatin1();
    // This is the room's revision before the rename; the events listed from it should include the
    // rename.
    const QByteArray revision = list.text(QStringLiteral("rooms/room/revision")).toLatin1();

    EXPECT_EQ(admin(server, "GET", "/tree").status, 200);
    CurlSession::Request unguarded;
    unguarded.url = server.adminUrl + "/tree";
    // Without the bearer token the admin port answers 401.
    EXPECT_EQ(CurlSession(server.ca).execute(unguarded).status, 401);

    const QByteArray tree = admin(server, "GET", "/tree").body;
    const qsizetype work = tree.indexOf(" Work\n");
    ASSERT_GT(work, 0) << tree.toStdString();
    // The tree listing puts a folder's id just before its name, so the last word before " Work\n"
    // is that folder's id.
    const QByteArray folderId = tree.left(work).split(' ').last();
    EXPECT_EQ(admin(server, "POST",
                    "/folders/rename?room=" + roomId + "&folder=" + folderId + "&name=Done%20work")
                  .status,
              200);
    const CurlSession::Response events = get(
        server, cookie, "/corvane/api/rooms/" + roomId + "/events/from/" + revision + "?count=20");
    ASSERT_EQ(events.status, 200);
    VXMLDocument listing(events.body);
    EXPECT_EQ(listing.text(QStringLiteral("events/rename/id")).toLatin1(), folderId);
    EXPECT_EQ(listing.text(QStringLiteral("events/rename/name")), QStringLiteral("Done work"));
}

TEST_F(DevServerTest, ARestartKeepsTheContent)
{
    // One fixed s3 port serves both runs, so the s3 domain in preconf.ini can be compared across
    // the restart.
    const int s3Port = freePort();
    ASSERT_GT(s3Port, 0);
    QByteArray documentsTree;
    QByteArray authority;
    QString s3Domain;
    {
        // The first server lives in this block, so it has stopped before the second one starts on
        // the same state and s3 port.
        DevServerProcess first(state, program, s3Port);
        ASSERT_TRUE(first.waitUntilReady()) << first.output().toStdString();
        // These are the CA file's bytes; after the restart the second server must present the same
        // ones.
        authority = readAll(first.ca);
        s3Domain = presetS3Domain();
        EXPECT_EQ(s3Domain, QStringLiteral("s3.localhost:%1").arg(s3Port));
        const QByteArray tree = admin(first, "GET", "/tree").body;
        const QByteArray roomId = tree.mid(tree.indexOf("room ") + 5).split(' ').first();
        EXPECT_EQ(admin(first, "POST", "/documents/add?room=" + roomId + "&name=new.txt").status,
                  200);
        documentsTree = admin(first, "GET", "/tree").body;
        // The server is stopped here so its exit code can be checked; the destructor's stop then
        // does nothing.
        first.stop();
        EXPECT_EQ(first.exitCode(), 0);
    }
    DevServerProcess second(state, program, s3Port);
    ASSERT_TRUE(second.waitUntilReady()) << second.output().toStdString();
    EXPECT_EQ(readAll(second.ca), authority) << "a client's trust holds across the restart";
    EXPECT_EQ(presetS3Domain(), s3Domain);
    EXPECT_EQ(admin(second, "GET", "/tree").body, documentsTree);
    EXPECT_TRUE(documentsTree.contains("new.txt"));

    const QByteArray cookie = signIn(second);
    const qsizetype at = documentsTree.indexOf("shopping list.txt (revision ");
    ASSERT_GT(at, 0);
    // 28 is the length of "shopping list.txt (revision ", so the revision id runs from there up to
    // the next comma.
    const QByteArray revision = documentsTree.mid(at + 28).split(',').first();
    CurlSession::Request download;
    download.url = second.serviceUrl + "/corvane/api/document_revisions/" + revision + "/download";
    download.headers = {{"Cookie", cookie}};
    // Redirects are followed so that the answer body holds the document's bytes.
    download.followRedirects = true;
    EXPECT_EQ(CurlSession(second.ca).execute(download).body, "bread\nmilk\ncoffee\n");
}

// A file body of any content type and past the HTTP library's 8 KB limit for
// form-encoded bodies is taken whole; a refusal always says why.
TEST_F(DevServerTest, TheAdminPortTakesLargeBodiesOfAnyTypeAndEveryRefusalSaysWhy)
{
    DevServerProcess server(state, program);
    ASSERT_TRUE(server.waitUntilReady()) << server.output().toStdString();
    const QByteArray cookie = signIn(server);
    // Reads the transferred-bytes quota header from a fresh rooms listing on each call.
    const auto usedQuota = [&] {
        return get(server, cookie, "/corvane/api/rooms")
            .headers.value("x-corvane-quota-transferred")
            .toLongLong();
    };
    const qint64 usedBefore = usedQuota();
    const QByteArray roomId = firstRoomId(admin(server, "GET", "/tree").body);
    // 20000 bytes is past the 8 KB form limit, and the same body is sent once per content type,
    // form-encoded included.
    const QByteArray content(20000, 'x');
    const QList<QByteArray> types = {"application/x-www-form-urlencoded",
                                     "application/octet-stream", "text/plain; charset=utf-8"};
    for (int index = 0; index < types.size(); ++index) {
        // The names are big-0.txt, big-1.txt and big-2.txt, one per type, so each upload is a new
        // document.
        const QByteArray name = "big-" + QByteArray::number(index) + ".txt";
        const CurlSession::Response added = postBody(
            server, "/documents/add?room=" + roomId + "&name=" + name, types.at(index), content);
        EXPECT_EQ(added.status, 200)
            << types.at(index).toStdString() << " " << added.body.toStdString();
        EXPECT_TRUE(admin(server, "GET", "/tree").body.contains(name + " (revision"))
            << types.at(index).toStdString();
        EXPECT_TRUE(admin(server, "GET", "/tree").body.contains("20000 bytes"));
    }
    // Each of the three bodies adds its 20000 bytes, so the total is usedBefore + 60000.
    EXPECT_EQ(usedQuota(), usedBefore + 3 * content.size()) << "added content counts as uploaded";

    // An unknown route gets 404 with a sentence rather than an empty body.
    const CurlSession::Response unknown = admin(server, "POST", "/no/such/route");
    EXPECT_EQ(unknown.status, 404);
    EXPECT_TRUE(unknown.body.contains("no such admin route")) << unknown.body.toStdString();
    const CurlSession::Response refused =
        postBody(server, "/documents/add?room=no-such-room&name=a.txt", "text/plain", "a");
    EXPECT_EQ(refused.status, 422);
    // The refusal quotes the rejected value as well as the parameter's name.
    EXPECT_TRUE(refused.body.contains("the parameter \"room\" names no room: \"no-such-room\""))
        << refused.body.toStdString();
}

// The README's admin-port commands, as a newcomer pastes them into a shell in
// the clone's folder; only the fixed ports become the test's free ones.
TEST_F(DevServerTest, TheReadmesAdminCommandsWorkAsWritten)
{
    QFile readme(QStringLiteral(CORVANE_README));
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly));
    const QByteArray text = readme.readAll();
    // Only this section's code blocks and table count; sectionEnd is the next second-level heading
    // after it.
    const qsizetype section = text.indexOf("## Running the program against the dev server");
    ASSERT_GE(section, 0);
    const qsizetype sectionEnd = text.indexOf("\n## ", section + 1);
    // Every block of the section that speaks to the admin port, in order, as
    // one terminal session runs them one after the other.
    QByteArray commands;
    // Fenced sh blocks are found one after another; 6 is the length of "```sh\n", so a block's
    // text starts just past its fence.
    for (qsizetype start = text.indexOf("```sh\n", section); start >= 0 && start < sectionEnd;
         start = text.indexOf("```sh\n", start + 6)) {
        const qsizetype end = text.indexOf("```", start + 6);
        const QByteArray block = text.mid(start + 6, end - start - 6);
        if (block.contains("127.0.0.1:8444"))
            commands += block;
        // The next search begins past this block's closing fence, so a closing fence is never
        // taken for an opening one.
        start = end;
    }
    ASSERT_TRUE(commands.contains("https://127.0.0.1:8444/tree")) << commands.toStdString();
    ASSERT_TRUE(commands.contains("/corvane/api/accounts"));
    // Every route of the section's table is run by one of its lines.
    const QList<QByteArray> routes = tableRoutes(text.mid(section, sectionEnd - section));
    // At least 20 routes must be found, so a table the parser misses entirely fails here instead
    // of passing with nothing checked.
    ASSERT_GE(routes.size(), 20);
    const auto runs = [&](const QByteArray &route) {
        const QByteArray url = "https://127.0.0.1:8444" + route;
        // A route counts as run when its URL is followed by a query, a closing quote, a space or a
        // line end, so a longer route that begins with it does not match.
        for (const char end : {'?', '"', ' ', '\n'}) {
            if (commands.contains(url + end))
                return true;
        }
        return false;
    };
    for (const QByteArray &route : routes)
        EXPECT_TRUE(runs(route)) << route.toStdString() << " has no line that runs it";

    const QString clone = root.filePath(QStringLiteral("clone"));
    ASSERT_TRUE(QDir().mkpath(clone));
    ASSERT_TRUE(QFile::copy(readme.fileName(), clone + QStringLiteral("/README.md")));
    // With no state folder the server uses its default under the clone's build/run. The commands
    // run in the clone, which holds the copied README.md that the tree later shows with the
    // README's size.
    DevServerProcess server(QString(), clone + QStringLiteral("/build/run"));
    ASSERT_TRUE(server.waitUntilReady()) << server.output().toStdString();
    const QByteArray adminPort = server.adminUrl.mid(server.adminUrl.lastIndexOf(':') + 1);
    // Only the README's fixed admin port and service URL are replaced by the running server's; the
    // commands otherwise run as written.
    commands.replace("127.0.0.1:8444", "127.0.0.1:" + adminPort);
    commands.replace("https://api.localhost:8443", server.serviceUrl);

    QProcess shell;
    shell.setWorkingDirectory(clone);
    shell.setProcessChannelMode(QProcess::MergedChannels);
    // bash -euo pipefail stops at the first failing command or pipe stage, so the exit code shows
    // whether every command worked.
    shell.start(QStringLiteral("bash"), {QStringLiteral("-euo"), QStringLiteral("pipefail"),
                                         QStringLiteral("-c"), QString::fromUtf8(commands)});
    // All the commands together get two minutes.
    ASSERT_TRUE(shell.waitForFinished(120000));
    const QByteArray output = shell.readAll();
    EXPECT_EQ(shell.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("account 1 ")) << output.toStdString();
    const QByteArray tree = admin(server, "GET", "/tree").body;
    EXPECT_TRUE(tree.contains("README.md (revision")) << tree.toStdString();
    EXPECT_TRUE(tree.contains(QByteArray::number(text.size()) + " bytes")) << tree.toStdString();
    EXPECT_TRUE(tree.contains(" Scratch (revision")) << tree.toStdString();
    // The second account's part of the tree begins at its e-mail line, and the demo account's part
    // runs from "account 1 " up to it.
    const qsizetype second = tree.indexOf("second@example.com\n");
    ASSERT_GT(second, 0) << tree.toStdString();
    EXPECT_TRUE(tree.mid(second).contains(" Inbox (revision")) << tree.toStdString();
    EXPECT_TRUE(tree.mid(second).contains("note.txt (revision")) << tree.toStdString();

    // What the lines of every route leave behind.
    const qsizetype demo = tree.indexOf("account 1 ");
    const QByteArray demoTree = tree.mid(demo, second - demo);
    // These names must be gone from the demo account once the commands have ended.
    for (const char *gone : {"Drafts", "draft.txt", "final.txt", "Archive", "Spare"})
        EXPECT_FALSE(demoTree.contains(gone)) << gone << " is still there";
    // Each word is expected somewhere in the commands' answers, one for each kind of route.
    for (const char *said :
         {"revision ", "renamed", "moved", "set", "removed", "deleted", "injected", "cleared"})
        EXPECT_TRUE(output.contains(said)) << said << " was not answered";
    // The faults are cleared again and the quota is what the line set.
    const QByteArray cookie = signIn(server);
    // Three rounds in a row: any injected entry still in place would refuse at least one of them,
    // and the quota must read the same each time.
    for (int round = 0; round < 3; ++round) {
        const CurlSession::Response rooms = get(server, cookie, "/corvane/api/rooms");
        ASSERT_EQ(rooms.status, 200) << "round " << round;
        // The quota values are above what 32 bits hold, and they must come back exactly as the
        // commands set them.
        EXPECT_EQ(rooms.headers.value("x-corvane-quota-transferred"), "4900000000");
        EXPECT_EQ(rooms.headers.value("x-corvane-quota-allowed"), "5000000000");
    }

    CurlSession::Request feed;
    // The Linux update feed must offer the release the commands added.
    feed.url = server.serviceUrl + "/appcasts/linux";
    const CurlSession::Response offered = CurlSession(server.ca).execute(feed);
    EXPECT_TRUE(offered.body.contains("9.0.0")) << offered.body.toStdString();
}
