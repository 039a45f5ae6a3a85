#include "ui/web/FBAuthDialog.h"
#include "core/base/VPath.h"
#include "core/settings/Conf.h"
#include "tests/support/HangLimit.h"
#include "tests/support/TestArtifacts.h"
#include "tests/support/TestEnvironment.h"
#include "tests/tools/ContentPeers.h"
#include "tools/peers/TestCertificateAuthority.h"
#include "ui/web/BrowserStartCheck.h"
#include "ui/web/CVWebView.h"
#include "ui/web/ChainVerifier.h"

#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QUuid>
#include <QWebEngineCertificateError>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>

namespace {
// The page's markup as the browser last gave it. One question at a time: a
// loaded browser is not asked faster than it answers.
struct ShownPage : std::enable_shared_from_this<ShownPage>
{
    void ask(QWebEnginePage &page)
    {
        if (asking)
            return;
        asking = true;
        page.toHtml([self = shared_from_this()](const QString &text) {
            self->html = text;
            self->asking = false;
        });
    }

    QString html;
    bool asking = false;
};

// The dialog's world: settings that point at a master domain, and the
// program's folders.
class FBAuthDialogTest : public ::testing::Test
{
protected:
    void useSettings(const QString &masterDomain, bool https = true)
    {
        const QString folder =
            TestEnvironment::makeDir(QUuid::createUuid().toString(QUuid::WithoutBraces));
        {
            QSettings file(folder + QStringLiteral("/Conf.ini"), QSettings::IniFormat);
            file.setValue(ConfKey::MasterDomain, masterDomain);
            file.setValue(ConfKey::HttpsAuth, https);
        }
        conf = Conf::create();
        conf->setConfFile(folder + QStringLiteral("/Conf.ini"));
        paths.createDirs();
    }

    // A loopback address where nothing listens: the dialog's pages fail at
    // once, without a name lookup or a wait on the network.
    static QString deadService()
    {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost);
        return QStringLiteral("127.0.0.1:%1").arg(server.serverPort());
    }

    // Counts the loads the browser finishes; made right after the dialog,
    // before the event loop runs, so that no load is missed.
    static std::unique_ptr<QSignalSpy> watchLoads(FBAuthDialog &dialog)
    {
        return std::make_unique<QSignalSpy>(dialog.webView()->browser()->page(),
                                            &QWebEnginePage::loadFinished);
    }

    // Lets the browser finish the navigations it started (each ends in an
    // error page) before the dialog goes, so that no test tears the engine
    // down in the middle of a load.
    static void waitForLoads(QSignalSpy &finished, int count)
    {
        EXPECT_TRUE(QTest::qWaitFor([&] { return finished.count() >= count; }, HangLimitMs))
            << "the browser finished " << finished.count() << " of " << count << " loads";
    }

    // Has the browser check the double's certificate once, on a page of its
    // own, and waits for the answer. On a loaded machine the first check of a
    // process waits longer for its turn than the thirty seconds the browser
    // gives a whole TLS handshake, while later checks take a moment: the
    // dialog's own page would fail with ERR_TIMED_OUT although the double
    // answered at once. A load that ends before the check is made again.
    static bool checkCertificateOnce(const QUrl &url)
    {
        QWebEngineProfile profile;
        QWebEnginePage page(&profile);
        bool checked = false;
        QObject::connect(&page, &QWebEnginePage::certificateError,
                         [&checked](const QWebEngineCertificateError &error) {
                             QWebEngineCertificateError answer = error;
                             answer.rejectCertificate();
                             checked = true;
                         });
        QSignalSpy finished(&page, &QWebEnginePage::loadFinished);
        const QDeadlineTimer deadline(HangLimitMs);
        while (!checked && !deadline.hasExpired()) {
            finished.clear();
            page.load(url);
            if (!QTest::qWaitFor([&] { return checked || !finished.isEmpty(); },
                                 int(deadline.remainingTime())))
                break;
        }
        EXPECT_TRUE(checked) << "the browser never checked the certificate of "
                             << url.toString().toStdString();
        // The rejected load ends before the page goes.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !finished.isEmpty(); }, HangLimitMs));
        return checked;
    }

    // The loads of the service's pages that ended on the browser's error
    // page, each with the error as the browser names it.
    static std::shared_ptr<QStringList> watchFailedLoads(FBAuthDialog &dialog)
    {
        auto failures = std::make_shared<QStringList>();
        const QString host = dialog.connectionUrl().host();
        QObject::connect(dialog.webView()->browser()->page(), &QWebEnginePage::loadingChanged,
                         [failures, host](const QWebEngineLoadingInfo &load) {
                             if (load.status() == QWebEngineLoadingInfo::LoadFailedStatus &&
                                 load.url().host() == host)
                                 failures->append(
                                     QStringLiteral("the browser could not load %1: %2 (%3)")
                                         .arg(load.url().toString(), load.errorString())
                                         .arg(load.errorCode()));
                         });
        return failures;
    }

    QString writtenPage() const
    {
        QFile page(VPath::join(paths.cacheDir(), QStringLiteral("fb-loading.html")));
        return page.open(QIODevice::ReadOnly) ? QString::fromUtf8(page.readAll()) : QString();
    }

    std::unique_ptr<Conf> conf;
    VPath paths;
};
} // namespace

TEST_F(FBAuthDialogTest, StartsOnTheLoadingPageThatMovesOnToTheConnectionPage)
{
    const QString service = deadService();
    useSettings(service, false);
    FBAuthDialog dialog(conf.get(), &paths);
    const auto loads = watchLoads(dialog);
    EXPECT_EQ(dialog.objectName(), QStringLiteral("FBAuthDialog"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Connect with Facebook"));
    EXPECT_EQ(dialog.size(), QSize(1000, 700));
    EXPECT_EQ(dialog.connectionUrl().toString(),
              QStringLiteral("http://%1/corvane/api/fb_connect").arg(service));
    EXPECT_TRUE(dialog.startUrl().isLocalFile());
    const QString page = writtenPage();
    EXPECT_TRUE(page.contains(
        QStringLiteral("location=('http://%1/corvane/api/fb_connect');").arg(service)));
    EXPECT_FALSE(page.contains(QStringLiteral("URL_PLACEHOLDER")));
    // The loading page, then the connection page it moves on to.
    waitForLoads(*loads, 2);
}

// A loading page that cannot be written (here a folder holds its name, which
// stops root too).
TEST_F(FBAuthDialogTest, UnwritableLoadingPageOpensTheConnectionPageDirectly)
{
    const QString service = deadService();
    useSettings(service);
    QFile::remove(VPath::join(paths.cacheDir(), QStringLiteral("fb-loading.html")));
    ASSERT_TRUE(QDir(paths.cacheDir()).mkdir(QStringLiteral("fb-loading.html")));
    FBAuthDialog dialog(conf.get(), &paths);
    const auto loads = watchLoads(dialog);
    EXPECT_EQ(dialog.startUrl(), dialog.connectionUrl());
    EXPECT_EQ(dialog.startUrl().toString(),
              QStringLiteral("https://%1/corvane/api/fb_connect").arg(service));
    waitForLoads(*loads, 1);
}

// The token counts only on an https page of the web service's own host and
// port.
TEST_F(FBAuthDialogTest, TakesTheTokenOnlyFromTheServicesOwnHttpsPage)
{
    const QString service = deadService();
    const int port = service.section(QLatin1Char(':'), 1).toInt();
    useSettings(service);
    const std::vector<std::pair<QString, bool>> rows = {
        {QStringLiteral("https://%1/corvane/api/fb_connect/done?auth_token=T1").arg(service), true},
        {QStringLiteral("https://%1/done?auth_token=").arg(service), true},
        {QStringLiteral("https://%1/corvane/api/fb_connect/done").arg(service), false},
        {QStringLiteral("https://other.test:%1/done?auth_token=T1").arg(port), false},
        {QStringLiteral("https://127.0.0.1:%1/done?auth_token=T1").arg(port + 1), false},
        {QStringLiteral("https://127.0.0.1/done?auth_token=T1"), false},
        {QStringLiteral("http://%1/done?auth_token=T1").arg(service), false},
        {QStringLiteral("file:///tmp/fb-loading.html?auth_token=T1"), false},
    };
    FBAuthDialog dialog(conf.get(), &paths);
    const auto loads = watchLoads(dialog);
    for (const auto &[url, takes] : rows) {
        QSignalSpy authed(&dialog, &FBAuthDialog::authed);
        QSignalSpy accepted(&dialog, &QDialog::accepted);
        dialog.urlChanged(QUrl(url));
        EXPECT_EQ(authed.count(), takes ? 1 : 0) << url.toStdString();
        EXPECT_EQ(accepted.count(), takes ? 1 : 0) << url.toStdString();
    }
    waitForLoads(*loads, 2);
}

// The whole way through the real browser: the loading page, the web
// service's connection page over https (its authority is the program's own
// CA, which the browser does not know), the link to the token page (which
// the page also follows by itself after a second).
TEST_F(FBAuthDialogTest, SignsInThroughTheServicesPagesOverHttps)
{
    ContentPeers peers;
    ASSERT_TRUE(peers.error().isEmpty()) << peers.error().toStdString();
    useSettings(QString::fromLatin1(peers.authority()));
    ASSERT_TRUE(checkCertificateOnce(QUrl(QString::fromLatin1(peers.url("/")))));

    QPointer<FBAuthDialog> dialog = new FBAuthDialog(conf.get(), &paths);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The browser engine must not outlive the test's application object.
    const auto cleanup = qScopeGuard([&] { delete dialog.data(); });
    const auto failures = watchFailedLoads(*dialog);
    QSignalSpy authed(dialog.data(), &FBAuthDialog::authed);
    const auto location = [&] {
        return dialog ? dialog->webView()->browser()->url().toString().toStdString()
                      : std::string("(the dialog has closed)");
    };
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog, HangLimitMs));
    // Served by the double and shown by the browser: the browser's error
    // page for the same address would not do.
    const auto shown = std::make_shared<ShownPage>();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            if (!failures->isEmpty() || authed.count() > 0)
                return true;
            if (peers.control().requests("fb_connect.show").empty())
                return false;
            shown->ask(*dialog->webView()->browser()->page());
            return shown->html.contains(QStringLiteral("id=\"continue\""));
        },
        HangLimitMs))
        << "the double served " << peers.control().requests("fb_connect.show").size()
        << " connection pages; the browser is at " << location() << " showing "
        << shown->html.toStdString();
    ASSERT_TRUE(failures->isEmpty()) << failures->join(QLatin1Char('\n')).toStdString();
    if (authed.count() == 0) {
        EXPECT_TRUE(saveWindowPicture(*dialog, QStringLiteral("facebook-sign-in-dialog")));
        dialog->webView()->browser()->page()->runJavaScript(
            QStringLiteral("document.getElementById('continue').click();"));
    }
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return authed.count() > 0 || !failures->isEmpty(); }, HangLimitMs))
        << "the browser is at " << location();
    ASSERT_TRUE(failures->isEmpty()) << failures->join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(authed.first().first().toString(), QStringLiteral("fb token/1"));
    EXPECT_FALSE(peers.control().requests("fb_connect.show").empty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.isNull(); }, HangLimitMs));
}

// The engine ends the process when it starts as root with its sandbox on;
// either of its switches turns the sandbox off.
TEST(BrowserStartCheckTest, OnlyRootWithTheSandboxOnIsAnObstacle)
{
    struct Row
    {
        const char *name;
        unsigned userId;
        QStringList variables;
        bool blocked;
    };
    const std::vector<Row> rows = {
        {"a normal user", 1000, {}, false},
        {"root with nothing set", 0, {}, true},
        {"root with the switch", 0, {"QTWEBENGINE_DISABLE_SANDBOX=1"}, false},
        {"root with the switch set empty", 0, {"QTWEBENGINE_DISABLE_SANDBOX="}, false},
        {"root with the engine's flag",
         0,
         {"QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu --no-sandbox"},
         false},
        {"root with other engine flags", 0, {"QTWEBENGINE_CHROMIUM_FLAGS=--no-sandboxes"}, true},
    };
    for (const Row &row : rows) {
        QProcessEnvironment environment;
        for (const QString &variable : row.variables)
            environment.insert(variable.section(QLatin1Char('='), 0, 0),
                               variable.section(QLatin1Char('='), 1));
        const QString text = BrowserStartCheck::obstacle(row.userId, environment);
        EXPECT_EQ(!text.isEmpty(), row.blocked) << row.name;
        if (row.blocked) {
            EXPECT_TRUE(text.contains(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX=1"))) << row.name;
        }
    }
}

// Root without the switch: the window says why it cannot sign in instead
// of starting a browser that would end the process.
TEST_F(FBAuthDialogTest, WithoutTheSandboxSwitchAsRootTheWindowSaysWhyAndBuildsNoBrowser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the browser starts for a normal user";
    const QByteArray sandbox = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");
    const bool hadSandbox = qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX");
    const QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    const auto restore = qScopeGuard([&] {
        if (hadSandbox)
            qputenv("QTWEBENGINE_DISABLE_SANDBOX", sandbox);
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    });
    qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    qunsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    useSettings(deadService());
    FBAuthDialog dialog(conf.get(), &paths);
    EXPECT_EQ(dialog.webView(), nullptr);
    EXPECT_TRUE(dialog.findChildren<QWebEngineView *>().isEmpty());
    auto *message = dialog.findChild<QLabel *>(QStringLiteral("obstacleLabel"));
    ASSERT_NE(message, nullptr);
    EXPECT_TRUE(message->text().contains(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX=1")));
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_TRUE(message->isVisible());
    EXPECT_GE(message->height(), message->heightForWidth(message->width()));
    EXPECT_TRUE(saveWindowPicture(dialog, QStringLiteral("fb-auth-browser-cannot-start")));
    QSignalSpy rejected(&dialog, &QDialog::rejected);
    dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Close)->click();
    EXPECT_EQ(rejected.count(), 1);
}

TEST(ChainVerifierTest, AcceptsOnlyChainsOfTheBundleThatNameTheHost)
{
    ContentPeers peers;
    ASSERT_TRUE(peers.error().isEmpty()) << peers.error().toStdString();
    const QString bundle = VPath().caBundlePath();
    const QList<QSslCertificate> chain = QSslCertificate::fromPath(
        QFileInfo(bundle).absolutePath() + QStringLiteral("/test-ca/server.crt"));
    ASSERT_FALSE(chain.isEmpty());
    const QString host = QString::fromLatin1(peers.authority()).section(QLatin1Char(':'), 0, 0);
    EXPECT_TRUE(ChainVerifier(bundle).verifies(chain, host));
    EXPECT_FALSE(ChainVerifier(bundle).verifies(chain, QStringLiteral("elsewhere.test")));
    EXPECT_FALSE(ChainVerifier(QStringLiteral("/nonexistent/ca.crt")).verifies(chain, host));
    EXPECT_FALSE(ChainVerifier(bundle).verifies({}, host));
    // A server of another authority, for the same host.
    const TestCertificateAuthority other(TestEnvironment::makeDir(QStringLiteral("other-ca")));
    ASSERT_TRUE(other.isValid()) << other.error().toStdString();
    const QList<QSslCertificate> foreign = QSslCertificate::fromPath(other.certPath());
    ASSERT_FALSE(foreign.isEmpty());
    EXPECT_FALSE(ChainVerifier(bundle).verifies(foreign, host));
}
