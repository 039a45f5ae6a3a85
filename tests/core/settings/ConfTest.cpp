/*
 * Checks the settings store: reads fall through from the user file to the preset file to built-in
 * defaults, and setters write at once and only to the user file. Secrets are sealed with a key
 * file beside the settings and are stored only while savePassword is on. Each test works in its
 * own folder; open() builds a fresh Conf over both files. writeIni and storedText reach the INI
 * files directly through QSettings, to plant values or inspect them, without going through Conf.
 * ChildProcess shows that another process can read the stored secrets.
 */
#include "core/settings/Conf.h"
#include "core/base/Logger.h"
#include "core/settings/ConfLinux.h"
#include "tests/core/ChildProcess.h"
#include "tests/support/TestEnvironment.h"

#include <QDirIterator>
#include <QFile>
#include <QSettings>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <sys/stat.h>

namespace {

class ConfTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The counter gives each test a fresh folder, so no key or settings file carries over.
        dir_ = TestEnvironment::makeDir(QStringLiteral("conf-%1").arg(++counter_));
        confPath_ = dir_ + "/Conf/Conf.ini";
        presetPath_ = dir_ + "/preconf.ini";
        QDir().mkpath(dir_ + "/Conf");
    }

    // Each call builds a new Conf, so what it reads comes from the files on disk at that moment.
    std::unique_ptr<Conf> open() const
    {
        std::unique_ptr<Conf> conf = Conf::create();
        conf->setPreconfFile(presetPath_);
        conf->setConfFile(confPath_);
        return conf;
    }

    // QSettings writes the values out when it is destroyed at the end of this function.
    static void writeIni(const QString &path, const QMap<QString, QString> &values)
    {
        QSettings settings(path, QSettings::IniFormat);
        for (auto it = values.begin(); it != values.end(); ++it)
            settings.setValue(it.key(), it.value());
    }

    // Reads the raw stored text, for example a sealed secret still in base64.
    QString storedText(const QString &key) const
    {
        return QSettings(confPath_, QSettings::IniFormat).value(key).toString();
    }

    QString keyPath() const { return dir_ + "/Conf/" + ConfLinux::KeyFileName; }

    QString dir_;
    QString confPath_;
    QString presetPath_;
    static inline int counter_ = 0;
};

// A file that cannot be opened gives an empty array rather than an error.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Each case sets up both files and reads one value through its lambda. The cases show some keys
// taken from the preset, some (e-mail, proxy port) from the user file only, and a hand-edited port
// that is out of range, zero or not a number falling back to 3128.
TEST_F(ConfTest, ReadsUserFileThenPresetThenDefault)
{
    struct Case
    {
        const char *name;
        QMap<QString, QString> preset;
        QMap<QString, QString> user;
        std::function<QVariant(const Conf &)> read;
        QVariant expected;
    };
    const Case cases[] = {
        {"preset wins over default",
         {{"debug/verify_ssl", "false"}},
         {},
         [](const Conf &c) { return c.verifySsl(); },
         false},
        {"user wins over preset",
         {{"debug/verify_ssl", "false"}},
         {{"debug/verify_ssl", "true"}},
         [](const Conf &c) { return c.verifySsl(); },
         true},
        {"user-only key ignores preset",
         {{"auth/email", "p@example.test"}},
         {},
         [](const Conf &c) { return c.email(); },
         QString()},
        {"master domain default",
         {},
         {},
         [](const Conf &c) { return c.masterDomain(); },
         Conf::DefaultMasterDomain},
        {"master domain from preset",
         {{"debug/master_domain", "staging.test"}},
         {},
         [](const Conf &c) { return c.masterDomain(); },
         QString("staging.test")},
        {"S3 domain default",
         {},
         {},
         [](const Conf &c) { return c.s3Domain(); },
         QString("s3.amazonaws.com")},
        {"S3 domain from preset",
         {{"debug/s3_domain", "s3.localhost"}},
         {},
         [](const Conf &c) { return c.s3Domain(); },
         QString("s3.localhost")},
        {"https auth from preset",
         {{"debug/https_auth", "false"}},
         {},
         [](const Conf &c) { return c.httpsAuth(); },
         false},
        {"update check from preset",
         {{"updates/check", "false"}},
         {},
         [](const Conf &c) { return c.checkUpdates(); },
         false},
        {"first-run sign-in default",
         {},
         {},
         [](const Conf &c) { return c.showLoginOnFirstRun(); },
         false},
        {"notifications default", {}, {}, [](const Conf &c) { return c.notifications(); }, true},
        {"proxy port default", {}, {}, [](const Conf &c) { return c.proxyPort(); }, 3128},
        {"proxy port ignores preset",
         {{"proxy/port", "8080"}},
         {},
         [](const Conf &c) { return c.proxyPort(); },
         3128},
        // Edited by hand: a port out of range is refused, not cut to 16 bits.
        {"proxy port above range",
         {},
         {{"proxy/type", "http"}, {"proxy/port", "70000"}},
         [](const Conf &c) { return c.proxy().port(); },
         3128},
        {"proxy port zero",
         {},
         {{"proxy/port", "0"}},
         [](const Conf &c) { return c.proxyPort(); },
         3128},
        {"proxy port not a number",
         {},
         {{"proxy/port", "80x"}},
         [](const Conf &c) { return c.proxyPort(); },
         3128},
        {"user id from user file",
         {},
         {{"auth/userid", "77"}},
         [](const Conf &c) { return c.userId(); },
         77},
        {"save password default", {}, {}, [](const Conf &c) { return c.savePassword(); }, true},
        {"admin token",
         {},
         {{"debug/admin_token", "k"}},
         [](const Conf &c) { return c.adminToken(); },
         QString("k")},
        {"sync dir per host",
         {},
         {{"syncdirs/h.test", "/base"}},
         [](const Conf &c) { return c.syncDirFor("h.test"); },
         QString("/base")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both files are removed first so no key from the previous case leaks in.
        QFile::remove(presetPath_);
        QFile::remove(confPath_);
        writeIni(presetPath_, c.preset);
        writeIni(confPath_, c.user);
        const std::unique_ptr<Conf> conf = open();
        EXPECT_EQ(c.read(*conf), c.expected);
    }
}

// Every setter returns true and is on disk before the store closes; the separate QSettings sees
// the removed sync dir key gone, and the preset file's bytes are unchanged.
TEST_F(ConfTest, SettersWriteTheUserFileOnlyAndAtOnce)
{
    writeIni(presetPath_, {{"updates/check", "true"}});
    const QByteArray presetBefore = fileBytes(presetPath_);
    const std::unique_ptr<Conf> conf = open();
    EXPECT_TRUE(conf->setCheckUpdates(false));
    EXPECT_TRUE(conf->setEmail("a@example.test"));
    EXPECT_TRUE(conf->setSyncDirFor("h.test", "/base"));
    EXPECT_TRUE(conf->removeSyncDirFor("h.test"));
    EXPECT_TRUE(conf->setProxyPort(8080));
    // Read by another reader while the store is still open: already on disk.
    QSettings onDisk(confPath_, QSettings::IniFormat);
    EXPECT_EQ(onDisk.value("updates/check").toString(), "false");
    EXPECT_EQ(onDisk.value("auth/email").toString(), "a@example.test");
    EXPECT_FALSE(onDisk.contains("syncdirs/h.test"));
    EXPECT_EQ(onDisk.value("proxy/port").toInt(), 8080);
    EXPECT_EQ(fileBytes(presetPath_), presetBefore);
    EXPECT_FALSE(conf->checkUpdates());
}

TEST_F(ConfTest, AWriteThatCannotReachTheFileIsReported)
{
    // A file where the folder should be: fails for root too.
    QFile blocker(dir_ + "/blocker");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    std::unique_ptr<Conf> conf = Conf::create();
    conf->setConfFile(dir_ + "/blocker/Conf.ini");
    // The folder part of the path is a plain file, so neither a plain setting nor a secret can be
    // written, and both setters return false.
    EXPECT_FALSE(conf->setEmail("a@example.test"));
    EXPECT_FALSE(conf->setPassword("pw"));
}

// The numbers are QNetworkProxy::ProxyType values. Reading matches the stored text exactly, so
// "HTTP", "ftp" and a missing file all give 2 (none). Writing maps any number outside 0–3, such as
// 7 or -1, to "none".
TEST_F(ConfTest, ProxyTypeTextsAndNumbers)
{
    const struct
    {
        QString stored;
        int number;
    } reads[] = {{"http", 3}, {"socks5", 1}, {"system", 0}, {"none", 2}, {"HTTP", 2}, {"ftp", 2}};
    for (const auto &r : reads) {
        SCOPED_TRACE(r.stored.toStdString());
        writeIni(confPath_, {{"proxy/type", r.stored}});
        EXPECT_EQ(open()->proxyType(), r.number);
    }
    QFile::remove(confPath_);
    EXPECT_EQ(open()->proxyType(), 2);

    const struct
    {
        int number;
        QString stored;
    } writes[] = {{0, "system"}, {1, "socks5"}, {2, "none"},
                  {3, "http"},   {7, "none"},   {-1, "none"}};
    for (const auto &w : writes) {
        SCOPED_TRACE(w.number);
        EXPECT_TRUE(open()->setProxyType(w.number));
        EXPECT_EQ(storedText("proxy/type"), w.stored);
    }
}

TEST_F(ConfTest, ProxyIsBuiltFromTheProxyKeys)
{
    const std::unique_ptr<Conf> conf = open();
    // With no proxy keys set, proxy() has an empty host.
    EXPECT_TRUE(conf->proxy().hostName().isEmpty());

    conf->setProxyServer("proxy.test");
    conf->setProxyPort(1080);
    conf->setProxyUsername("me");
    conf->setProxyPassword("proxy-secret");
    // For both HTTP and SOCKS5, proxy() carries the stored host, port, user and password; NoProxy
    // gives an empty host again.
    for (const int type : {int(QNetworkProxy::HttpProxy), int(QNetworkProxy::Socks5Proxy)}) {
        conf->setProxyType(type);
        const QNetworkProxy proxy = conf->proxy();
        EXPECT_EQ(proxy.type(), type);
        EXPECT_EQ(proxy.hostName(), "proxy.test");
        EXPECT_EQ(proxy.port(), 1080);
        EXPECT_EQ(proxy.user(), "me");
        EXPECT_EQ(proxy.password(), "proxy-secret");
    }
    conf->setProxyType(QNetworkProxy::NoProxy);
    EXPECT_TRUE(conf->proxy().hostName().isEmpty());
}

TEST_F(ConfTest, SystemProxyComesFromTheEnvironment)
{
    const std::unique_ptr<Conf> conf = open();
    // DefaultProxy means the system proxy: with no proxy variables set the host is empty, and with
    // them set it is read from the environment.
    conf->setProxyType(QNetworkProxy::DefaultProxy);
    EXPECT_TRUE(conf->proxy().hostName().isEmpty());

    ::setenv("https_proxy", "http://sysproxy.test:3129", 1);
    ::setenv("http_proxy", "http://sysproxy.test:3129", 1);
    const QNetworkProxy proxy = conf->proxy();
    ::unsetenv("https_proxy");
    ::unsetenv("http_proxy");
    EXPECT_EQ(proxy.type(), QNetworkProxy::HttpProxy);
    EXPECT_EQ(proxy.hostName(), "sysproxy.test");
    EXPECT_EQ(proxy.port(), 3129);
}

TEST_F(ConfTest, SecretsRoundTripAcrossProcessesAndNeverLieInClear)
{
    // The non-ASCII password checks that the UTF-8 text survives sealing and reading back.
    const QString password = QString::fromUtf8("pässwörd-9c1f");
    const QString token = "fb-token-77ab";
    const QString proxyPassword = "proxy-pw-31d0";
    {
        const std::unique_ptr<Conf> conf = open();
        ASSERT_TRUE(conf->setPassword(password));
        ASSERT_TRUE(conf->setFbToken(token));
        ASSERT_TRUE(conf->setProxyPassword(proxyPassword));
    }
    // The secrets are read in a separate process that opens the same files, with the three joined
    // by newlines.
    ChildProcess reader([this] {
        const std::unique_ptr<Conf> conf = open();
        return (conf->password() + '\n' + conf->fbToken() + '\n' + conf->proxyPassword()).toUtf8();
    });
    EXPECT_EQ(QString::fromUtf8(reader.result()), password + '\n' + token + '\n' + proxyPassword);

    QFileInfo key(keyPath());
    EXPECT_TRUE(key.exists());
    // The key file must not be readable or writable by group or others.
    EXPECT_EQ(key.permissions() &
                  (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
              QFile::Permissions());
    // No file under the test folder may hold any secret's UTF-8 bytes in clear.
    QDirIterator files(dir_, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QByteArray bytes = fileBytes(files.next());
        for (const QString &secret : {password, token, proxyPassword})
            EXPECT_FALSE(bytes.contains(secret.toUtf8())) << files.filePath().toStdString();
    }
}

TEST_F(ConfTest, ASecretThatDoesNotAuthenticateReadsEmpty)
{
    ASSERT_TRUE(open()->setPassword("secret-one"));
    QByteArray sealed = QByteArray::fromBase64(storedText("auth/password").toLatin1());
    // One flipped bit in the middle of the decoded blob makes it fail to authenticate, and it then
    // reads as empty.
    sealed[sealed.size() / 2] = char(sealed[sealed.size() / 2] ^ 1);
    writeIni(confPath_, {{"auth/password", QString::fromLatin1(sealed.toBase64())}});
    EXPECT_EQ(open()->password(), QString());

    // Another user's key: the same blob under a different key file.
    ASSERT_TRUE(open()->setPassword("secret-two"));
    // Removing the key file makes the next secret write create a new key, and the old blob does
    // not open under it.
    ASSERT_TRUE(QFile::remove(keyPath()));
    ASSERT_TRUE(open()->setFbToken("makes a new key"));
    EXPECT_EQ(open()->password(), QString());

    // Text that is not valid base64 also reads as empty.
    writeIni(confPath_, {{"auth/password", "not base64 !!"}});
    EXPECT_EQ(open()->password(), QString());
}

TEST_F(ConfTest, AFailedProtectionKeepsTheGoodSecret)
{
    ASSERT_TRUE(open()->setPassword("good"));
    const QString storedGood = storedText("auth/password");
    const QByteArray key = fileBytes(keyPath());

    // A damaged key is neither used nor replaced.
    {
        QFile damaged(keyPath());
        // A five-byte key file is damaged.
        ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
        damaged.write("short");
    }
    {
        const std::unique_ptr<Conf> conf = open();
        // The write fails, but the new password stays in memory for this Conf while the stored
        // blob stays the old one.
        EXPECT_FALSE(conf->setPassword("new"));
        EXPECT_EQ(conf->password(), "new"); // kept for this run
        EXPECT_EQ(storedText("auth/password"), storedGood);
    }
    {
        const std::unique_ptr<Conf> conf = open();
        // A new run cannot open the blob under the damaged key and reads empty; turning
        // savePassword on must not write that empty value over the stored blob.
        EXPECT_EQ(conf->password(), QString());
        conf->setSavePassword(true); // must not store the unreadable password back as empty
        EXPECT_EQ(storedText("auth/password"), storedGood);
    }
    {
        QFile repaired(keyPath());
        ASSERT_TRUE(repaired.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Putting the original key bytes back makes the old blob readable, which shows the damaged
        // key was neither used to reseal nor replaced.
        repaired.write(key);
    }
    EXPECT_EQ(open()->password(), "good");
}

TEST_F(ConfTest, ADamagedKeyIsReportedOnceWithWhatToDo)
{
    ASSERT_TRUE(open()->setPassword("good"));
    {
        QFile damaged(keyPath());
        ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
        damaged.write("short");
    }
    const QString logPath = dir_ + "/corvane.txt";
    {
        Logger logger(logPath);
        const std::unique_ptr<Conf> conf = open();
        conf->setLogger(&logger);
        // Three failing secret writes log the storeSecret error only once, with the key file's
        // path and the words telling the user to remove it.
        EXPECT_FALSE(conf->setPassword("new"));
        EXPECT_FALSE(conf->setFbToken("token"));
        EXPECT_FALSE(conf->setProxyPassword("proxy"));
    }
    const QString log = QString::fromUtf8(fileBytes(logPath));
    EXPECT_EQ(log.count(QStringLiteral("ConfLinux::storeSecret error:")), 1) << log.toStdString();
    EXPECT_TRUE(log.contains(keyPath())) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("remove that file"))) << log.toStdString();

    // Once the user removes it, saving works again.
    ASSERT_TRUE(QFile::remove(keyPath()));
    EXPECT_TRUE(open()->setPassword("new"));
    EXPECT_EQ(open()->password(), "new");
}

TEST_F(ConfTest, TheSettingsFileIsPrivate)
{
    // Returns the permission bits, or 0 when stat fails.
    const auto mode = [](const QString &path) {
        struct stat info
        {};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 0777 : 0u;
    };
    ASSERT_TRUE(open()->setEmail("a@example.test"));
    EXPECT_EQ(mode(confPath_), 0600u);

    // A file made before, readable by all, is made private too.
    const QString older = dir_ + "/Older/Conf.ini";
    writeIni(older, {{"auth/email", "b@example.test"}});
    ASSERT_TRUE(QFile::setPermissions(older, QFile::ReadOwner | QFile::WriteOwner |
                                                 QFile::ReadGroup | QFile::ReadOther));
    std::unique_ptr<Conf> conf = Conf::create();
    conf->setConfFile(older);
    EXPECT_EQ(conf->email(), "b@example.test");
    ASSERT_TRUE(conf->setUserId(7));
    EXPECT_EQ(mode(older), 0600u);
}

TEST_F(ConfTest, NoKeyCanBeMadeSoNothingIsStored)
{
    // A folder where the key file should go means no key can be made, so the token is refused and
    // not stored.
    ASSERT_TRUE(QDir().mkpath(keyPath())); // a folder in the key's place
    const std::unique_ptr<Conf> conf = open();
    EXPECT_FALSE(conf->setFbToken("token"));
    EXPECT_FALSE(QSettings(confPath_, QSettings::IniFormat).contains("auth/fb_token"));
}

TEST_F(ConfTest, SavePasswordFlagDecidesWhatIsStored)
{
    const std::unique_ptr<Conf> conf = open();
    // With savePassword off, the password and proxy password stay in memory only and are not
    // written to the file.
    ASSERT_TRUE(conf->setSavePassword(false));
    EXPECT_TRUE(conf->setPassword("pw"));
    EXPECT_TRUE(conf->setFbToken("fb"));
    EXPECT_TRUE(conf->setProxyPassword("ppw"));
    QSettings onDisk(confPath_, QSettings::IniFormat);
    EXPECT_FALSE(onDisk.contains("auth/password"));
    EXPECT_FALSE(onDisk.contains("proxy/password"));
    EXPECT_EQ(conf->password(), "pw");
    EXPECT_EQ(conf->proxyPassword(), "ppw");

    ASSERT_TRUE(conf->setSavePassword(true));
    // sync() makes this older QSettings reread the file that Conf has just rewritten.
    onDisk.sync();
    EXPECT_TRUE(onDisk.contains("auth/password"));
    EXPECT_TRUE(onDisk.contains("auth/fb_token"));
    // Turning savePassword on stores the password and the token but not the proxy password, so a
    // new process reads the proxy password as empty.
    EXPECT_FALSE(onDisk.contains("proxy/password"));
    const std::unique_ptr<Conf> next = open();
    EXPECT_EQ(next->password(), "pw");
    EXPECT_EQ(next->fbToken(), "fb");
    EXPECT_EQ(next->proxyPassword(), QString());

    // Turning it off again removes both stored secrets from the file.
    ASSERT_TRUE(next->setSavePassword(false));
    onDisk.sync();
    EXPECT_FALSE(onDisk.contains("auth/password"));
    EXPECT_FALSE(onDisk.contains("auth/fb_token"));
}
