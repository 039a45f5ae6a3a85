/*
 * Starts the dev server as a chain of steps: state folder, CA and service peers, the model
 * restored or seeded, the catalogue, the program preset, then the admin server and its admin.ini.
 * Each step sets error_ and returns false when it fails, and start stops there, so later steps
 * never run on a half-started server. server_, control_ and content_ point into peers_ and are set
 * only once startPeers succeeds. stateKept_ gates saveState, so a model that was neither restored
 * nor seeded never replaces model.json. stop, also run by the destructor, stops the admin server,
 * saves, then stops the peers.
 */
#include "tools/devserver/DevServer.h"

#include "tools/devserver/DemoContent.h"
#include "tools/devserver/ProgramPreset.h"
#include "tools/devserver/StateSnapshot.h"

#include <QDir>
#include <QFile>
#include <QSettings>

namespace {
// The S3 bucket name, given to the S3 peer and shown in the summary's S3 address.
const QString bucket = QStringLiteral("corvane-up");

// Settings only this user may read: the demo password and the admin token.
void restrictToOwner(const QString &path)
{
    // setPermissions sets the whole mode, so group and others lose every access; its result is not
    // checked.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}
} // namespace

DevServer::DevServer(Options options)
    : options_(std::move(options))
{}

DevServer::~DevServer()
{
    // stop checks admin_ and peers_ before use, and saveState touches nothing while stateKept_ is
    // false, so this is also sound after a start that failed early.
    stop();
}

QString DevServer::masterDomain() const
{
    // Reads server_, so this is valid only after startPeers has run.
    return QStringLiteral("api.localhost:%1").arg(server_->port());
}

bool DevServer::start()
{
    QDir state(options_.stateDir);
    // mkpath makes the state folder itself along with its s3 and ca subfolders.
    if (!state.mkpath(QStringLiteral("s3")) || !state.mkpath(QStringLiteral("ca"))) {
        error_ = QStringLiteral("cannot make the state folder %1").arg(options_.stateDir);
        return false;
    }
    // Owner-only read, write and enter on the state folder, which holds the password and token
    // files.
    QFile::setPermissions(options_.stateDir,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // loadOrSeed needs server_, control_ and content_, which only startPeers sets.
    if (!startPeers() || !loadOrSeed()) {
        return false;
    }
    // The catalogue is added after the model is restored or seeded, on every start.
    DemoContent::seedCatalogue(*control_, *content_, server_->baseUrl());
    // The preset needs the service port through masterDomain and the CA path, so it comes after
    // the peers run.
    if (!ProgramPreset::write(options_.programDir, masterDomain(), peers_->s3Domain(),
                              authority_->caBundlePath(), error_)) {
        return false;
    }
    adminToken_ = AdminServer::newToken();
    // The S3 front's fault injector is passed on so the admin port can set S3 faults too.
    admin_ = std::make_unique<AdminServer>(*server_, *control_, *content_, adminToken_,
                                           &peers_->s3Front().faults());
    if (!admin_->start(authority_->certPath(), authority_->keyPath(), options_.adminPort)) {
        error_ = QStringLiteral("the admin port %1 cannot be used").arg(options_.adminPort);
        return false;
    }
    return writeAdminFile();
}

bool DevServer::startPeers()
{
    authority_ = TestCertificateAuthority::kept(options_.stateDir + QStringLiteral("/ca"));
    if (!authority_->isValid()) {
        error_ = authority_->error();
        return false;
    }
    ServicePeers::Options peerOptions;
    peerOptions.authority = authority_.get();
    peerOptions.s3Directory = options_.stateDir + QStringLiteral("/s3");
    peerOptions.bucket = bucket;
    peerOptions.service.hostName = "api.localhost";
    peerOptions.service.port = options_.port;
    // The option is an int; the cast to quint16 keeps only its low 16 bits.
    peerOptions.s3Port = static_cast<quint16>(options_.s3Port);
    peers_ = std::make_unique<ServicePeers>(peerOptions);
    if (!peers_->isRunning()) {
        error_ = peers_->error();
        return false;
    }
    // Borrowed pointers into peers_, valid while peers_ lives.
    server_ = &peers_->server();
    control_ = &peers_->control();
    content_ = &peers_->content();
    return true;
}

bool DevServer::loadOrSeed()
{
    const QString accountFile = options_.stateDir + QStringLiteral("/account.ini");
    QSettings account(accountFile, QSettings::IniFormat);
    // The password is kept in account.ini, so on a restart it matches the account in the restored
    // model.
    password_ = account.value(QStringLiteral("demo/password")).toString().toStdString();
    if (password_.empty()) {
        // The first 16 characters of a fresh admin token become the demo password.
        password_ = AdminServer::newToken().substr(0, 16);
        account.setValue(QStringLiteral("demo/password"), QString::fromStdString(password_));
        account.sync();
        restrictToOwner(accountFile);
    }
    const QString statePath = options_.stateDir + QStringLiteral("/model.json");
    switch (StateSnapshot::restore(server_->model(), statePath)) {
    case StateSnapshot::Restored::Done:
        stateKept_ = true;
        return true;
    case StateSnapshot::Restored::Unreadable:
        // stateKept_ stays false here, so neither this start nor stop writes over the unreadable
        // file.
        error_ = QStringLiteral("the saved state %1 cannot be read; it is left as it is (move "
                                "it away to start with the demo account again)")
                     .arg(statePath);
        return false;
    case StateSnapshot::Restored::NoSnapshot:
        break;
    }
    try {
        // Seeding failures arrive as exceptions and are turned into error_ for start's caller.
        DemoContent::seedAccount(*control_, *content_, password_);
    } catch (const std::exception &e) {
        error_ = QString::fromStdString(e.what());
        return false;
    }
    // Set before saving, since saveState refuses while it is false.
    stateKept_ = true;
    return saveState();
}

bool DevServer::writeAdminFile() const
{
    const QString path = options_.stateDir + QStringLiteral("/admin.ini");
    // Removing the old file first keeps stale keys from surviving, since QSettings would merge
    // into an existing file.
    QFile::remove(path);
    QSettings admin(path, QSettings::IniFormat);
    admin.setValue(QStringLiteral("admin/url"),
                   QStringLiteral("https://127.0.0.1:%1").arg(admin_->port()));
    admin.setValue(QStringLiteral("admin/token"), QString::fromStdString(adminToken_));
    admin.setValue(QStringLiteral("service/url"), QString::fromStdString(server_->baseUrl()));
    admin.setValue(QStringLiteral("service/ca"), authority_->caBundlePath());
    admin.setValue(QStringLiteral("demo/email"), QString::fromLatin1(DemoContent::email));
    admin.setValue(QStringLiteral("demo/password"), QString::fromStdString(password_));
    admin.sync();
    restrictToOwner(path);
    // The status after sync tells whether the file was written.
    return admin.status() == QSettings::NoError;
}

bool DevServer::saveState()
{
    // A model that was neither restored nor seeded would write over the
    // saved one.
    if (!stateKept_) {
        // Returns false without touching model.json.
        return false;
    }
    return StateSnapshot::save(server_->model(), options_.stateDir + QStringLiteral("/model.json"));
}

QString DevServer::summary() const
{
    const QString ca = authority_->caBundlePath();
    const QString base = QString::fromStdString(server_->baseUrl());
    const QString jar = options_.stateDir + QStringLiteral("/cookies.txt");
    // The six-string arg fills %1 to %6 everywhere they occur, so %4 and %5 appear in both the
    // account line and the curl command. The lone .arg(port) then fills the lowest number left,
    // %7, and the last four strings fill %8 to %11.
    return QStringLiteral(
               "Corvane dev server\n"
               "  service   %1/corvane/\n"
               "  S3        https://%2.%3/\n"
               "  account   %4  password %5\n"
               "  program   %6 (preconf.ini and curl-ca-bundle.crt written there)\n"
               "  admin     https://127.0.0.1:%7/  token %8\n"
               "Try:\n"
               "  curl --cacert %9 -c %10 -F 'user[email]=%4' -F 'user[password]=%5' "
               "%1/corvane/api/sessions\n"
               "  curl --cacert %9 -b %10 %1/corvane/api/rooms\n"
               "  curl --cacert %9 -H 'Authorization: Bearer %8' https://127.0.0.1:%7/tree\n"
               "  (admin POSTs need a body, even an empty one: curl -d '')\n"
               "Stop with Ctrl+C; the content stays in %11.\n")
        .arg(base, bucket, peers_->s3Domain(), QString::fromLatin1(DemoContent::email),
             QString::fromStdString(password_), options_.programDir)
        .arg(admin_->port())
        .arg(QString::fromStdString(adminToken_), ca, jar, options_.stateDir);
}

void DevServer::stop()
{
    // Order: the admin server stops first, then the model is saved, then the peers stop, since
    // saveState reads the model that peers_ owns.
    if (admin_) {
        admin_->stop();
    }
    saveState();
    if (peers_) {
        peers_->stop();
    }
}
