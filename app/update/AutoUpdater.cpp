/*
 * Checks the update feed on a daily timer and, on request, fetches, checks and starts an
 * installer. checkUpdates downloads the feed over https, keeps the item with the highest version,
 * fetches its notes when it is newer than the running build, and stores it in release_ under
 * releaseMutex_. downloadInstallUpdate reads that stored release, names a file in the cache
 * folder, reuses it if its size and SHA-1 already match, and otherwise downloads it again and
 * checks it once more. Only then is the installer started, detached.
 */
#include "app/update/AutoUpdater.h"

#include "core/base/Logger.h"
#include "core/base/VPath.h"
#include "core/fs/FileUtils.h"
#include "core/settings/Conf.h"
#include "core/xml/VXMLDocument.h"
#include "net/http/HttpConnection.h"

#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QProcess>
#include <QSettings>
#include <QTimer>

#include <tinyxml.h>

namespace {
// The icon cache's record of its files, beside them in the cache folder.
const QString IconVersionsFile = QStringLiteral("versions.ini");

// A missing part counts as 0, and so does a part that is not a plain decimal number: "1.0-beta"
// compares equal to "1".
qlonglong versionPart(const QStringList &parts, qsizetype index)
{
    if (index >= parts.size())
        return 0;
    bool ok = false;
    const qlonglong value = parts.at(index).toLongLong(&ok, 10);
    return ok ? value : 0;
}

UpdateInfo releaseOfItem(const TiXmlElement *item)
{
    UpdateInfo release;
    release.version =
        VXMLDocument::attributeAtPath(item, QStringLiteral("enclosure/sparkle:version"));
    release.title = VXMLDocument::childText(item, QStringLiteral("title"));
    release.releaseNotesLink =
        QUrl(VXMLDocument::childText(item, QStringLiteral("sparkle:releaseNotesLink")));
    release.sha1 = QByteArray::fromHex(
        VXMLDocument::attributeAtPath(item, QStringLiteral("enclosure/veltrane:sha1")).toLatin1());
    release.url = QUrl(VXMLDocument::attributeAtPath(item, QStringLiteral("enclosure/url")));
    release.length =
        VXMLDocument::attributeAtPath(item, QStringLiteral("enclosure/length")).toLongLong();
    return release;
}

bool isPlainFileName(const QString &name)
{
    if (name.isEmpty() || name.startsWith(QLatin1Char('.')))
        return false;
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}
} // namespace

// The timer and the connection are created here and used only through this object's slots, apart
// from abort.
AutoUpdater::AutoUpdater(Conf *conf, VPath *paths, Logger *logger, QObject *parent)
    : QObject(parent)
    , conf_(conf)
    , paths_(paths)
    , logger_(logger)
    , timer_(new QTimer(this))
    , connection_(std::make_unique<HttpConnection>(logger))
{
    timer_->setInterval(CheckIntervalMs);
    connect(timer_, &QTimer::timeout, this, &AutoUpdater::checkUpdates);
    // What this connection fetches decides what program runs next: its
    // peers are checked whatever the debug settings say.
    connection_->setCaBundle(paths_->caBundlePath());
}

AutoUpdater::~AutoUpdater() = default;

UpdateInfo AutoUpdater::updateInfo() const
{
    const QMutexLocker lock(&releaseMutex_);
    return release_;
}

void AutoUpdater::abort()
{
    connection_->abort();
}

int AutoUpdater::compareVersions(const QString &a, const QString &b)
{
    const QStringList partsA = a.split(QLatin1Char('.'));
    const QStringList partsB = b.split(QLatin1Char('.'));
    // Parts are compared as numbers, not text: "2.10" against "2.9" compares 10 with 9 and gives
    // 1.
    const qsizetype count = qMax(partsA.size(), partsB.size());
    for (qsizetype i = 0; i < count; ++i) {
        const qlonglong valueA = versionPart(partsA, i);
        const qlonglong valueB = versionPart(partsB, i);
        if (valueA != valueB)
            return valueA > valueB ? 1 : -1;
    }
    return 0;
}

QString AutoUpdater::installerFileName(const QUrl &url, const QString &cacheDir)
{
    const QString name = VPath::fileName(url.path(QUrl::FullyDecoded));
    if (!isPlainFileName(name) || name == IconVersionsFile)
        return QString();
    // Any name the icon cache lists in its versions.ini is refused, so a download can never
    // overwrite one of the cache's own files.
    const QSettings iconVersions(VPath::join(cacheDir, IconVersionsFile), QSettings::IniFormat);
    if (iconVersions.contains(name))
        return QString();
    return name;
}

void AutoUpdater::startPeriodicCheck()
{
    timer_->start();
    checkUpdates();
}

void AutoUpdater::stopPeriodicCheck()
{
    timer_->stop();
}

QUrl AutoUpdater::feedUrl() const
{
    QUrl url;
    // Always https: the feed names the installer and its checksum.
    url.setScheme(QStringLiteral("https"));
    url.setAuthority(conf_->masterDomain());
    // The Linux feed: the other platforms' feeds offer installers that do not run here.
    url.setPath(QStringLiteral("/appcasts/linux"));
    return url;
}

bool AutoUpdater::fetch(const QUrl &url, QByteArray &body)
{
    HttpRequest request(HttpMethod::Get, url);
    request.setAnswerToBuffer();
    // The proxy is read again for every transfer, so a changed setting takes effect on the next
    // check.
    connection_->setProxy(conf_->proxy());
    QSharedPointer<HttpAnswer> answer;
    if (!connection_->Execute(&request, answer).isOk() || !answer || answer->code() != 200)
        return false;
    body = answer->body();
    return true;
}

UpdateInfo AutoUpdater::newestRelease(const QByteArray &feed, bool &parsed)
{
    UpdateInfo newest;
    TiXmlDocument document;
    parsed = VXMLDocument::parse(document, feed);
    if (!parsed || !document.RootElement())
        return newest;
    const TiXmlElement *channel = document.RootElement()->FirstChildElement("channel");
    if (!channel)
        return newest;
    for (const TiXmlElement *item = channel->FirstChildElement("item"); item;
         item = item->NextSiblingElement("item")) {
        const UpdateInfo release = releaseOfItem(item);
        // newest starts with an empty version, which counts as 0. An item whose version is all
        // zeros or not numeric therefore never wins, and on equal versions the earlier item is
        // kept. For example, 1.2, 1.10 and 1.9 give 1.10.
        if (compareVersions(newest.version, release.version) == -1)
            newest = release;
    }
    return newest;
}

void AutoUpdater::checkUpdates()
{
    QByteArray feed;
    if (!fetch(feedUrl(), feed))
        return;
    bool parsed = false;
    UpdateInfo release = newestRelease(feed, parsed);
    // A failed fetch or parse leaves the release stored by the last successful check in place.
    if (!parsed)
        return;
    const bool newer = compareVersions(release.version, Constants::Version) == 1;
    QByteArray notes;
    if (newer && !release.releaseNotesLink.isEmpty() && fetch(release.releaseNotesLink, notes))
        release.releaseNotes = QString::fromUtf8(notes);
    {
        // The release is stored even when it is not newer, so updateInfo always reflects the
        // latest feed.
        const QMutexLocker lock(&releaseMutex_);
        release_ = release;
    }
    if (newer)
        emit updateAvailable();
}

void AutoUpdater::downloadInstallUpdate()
{
    const QString caller = QStringLiteral("AutoUpdater::downloadInstallUpdate");
    const UpdateInfo release = updateInfo();
    const QString name = installerFileName(release.url, paths_->cacheDir());
    if (name.isEmpty()) {
        log(QStringLiteral("%1 error: refused installer name %2")
                .arg(caller, release.url.toDisplayString()));
        emit downloadFailed();
        return;
    }
    const QString target = VPath::join(paths_->cacheDir(), name);
    // A file left in the cache from an earlier attempt is reused without any network access when
    // it already matches.
    if (!verifyUpdate(target)) {
        log(QStringLiteral("%1 info: file needs to be downloaded %2").arg(caller, target));
        if (release.url.scheme() != QLatin1String("https")) {
            log(QStringLiteral("%1 error: installer not offered over https %2")
                    .arg(caller, release.url.toDisplayString()));
            emit downloadFailed();
            return;
        }
        if (!downloadUpdate(target)) {
            emit downloadFailed();
            return;
        }
        // Checked again after the download, so a short or altered transfer is never started.
        if (!verifyUpdate(target)) {
            log(QStringLiteral("%1 error: downloaded file is invalid").arg(caller));
            emit downloadFailed();
            return;
        }
    }
    startInstaller(target);
}

void AutoUpdater::installVersion(const QString &version)
{
    const QString offered = updateInfo().version;
    // installVersion compares against the release stored now, so a check that ran in between and
    // changed the offer stops the install.
    if (version.isEmpty() || offered != version) {
        log(QStringLiteral("AutoUpdater::downloadInstallUpdate error: version %1 is no longer "
                           "offered")
                .arg(version));
        emit updateGone(version);
        return;
    }
    downloadInstallUpdate();
}

bool AutoUpdater::downloadUpdate(const QString &target)
{
    const QString caller = QStringLiteral("AutoUpdater::downloadUpdate");
    QFile file(target);
    // Truncate makes sure no bytes from an earlier, different file remain behind the new content.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        log(QStringLiteral("%1 error: couldn't open %2 : %3")
                .arg(caller, target, file.errorString()));
        return false;
    }
    HttpRequest request(HttpMethod::Get, updateInfo().url);
    // The body is written straight to the file, and no encoded body is asked for, so the bytes on
    // disk are the ones the feed's length and SHA-1 describe.
    request.setAnswerDevice(&file).disableAcceptEncoding();
    connection_->setProxy(conf_->proxy());
    QSharedPointer<HttpAnswer> answer;
    if (!connection_->Execute(&request, answer).isOk()) {
        file.close();
        // A failed transfer removes the partial file so that it is not kept around.
        file.remove();
        log(QStringLiteral("%1 error: couldn't download %2").arg(caller, target));
        return false;
    }
    file.close();
    return true;
}

bool AutoUpdater::verifyUpdate(const QString &target)
{
    const QString caller = QStringLiteral("AutoUpdater::verifyUpdate");
    const QFileInfo info(target);
    if (!info.exists())
        return false;
    const UpdateInfo release = updateInfo();
    // The size is compared before hashing, so a wrong file is rejected without reading all of it.
    if (info.size() != release.length) {
        log(QStringLiteral("%1 error: size is different %2 %3")
                .arg(caller, QString::number(info.size()), QString::number(release.length)));
        return false;
    }
    const QByteArray sha1 = FileUtils::create(logger_)->getChecksum(target);
    // An empty checksum is refused outright. A feed item without a SHA-1 leaves release.sha1
    // empty, and then no file can pass.
    if (sha1.isEmpty() || sha1 != release.sha1) {
        log(QStringLiteral("%1 error: checksum is different %2 %3")
                .arg(caller, QString::fromLatin1(sha1.toHex()),
                     QString::fromLatin1(release.sha1.toHex())));
        return false;
    }
    return true;
}

bool AutoUpdater::startInstaller(const QString &target)
{
    // Sets the mode to owner read, write and execute only, taking away all group and other access.
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Detached, so the installer keeps running after this program exits. It runs with the cache
    // folder as its working directory.
    return QProcess::startDetached(target, QStringList(), paths_->cacheDir());
}

void AutoUpdater::log(const QString &line) const
{
    if (logger_)
        logger_->log(line, 1);
}
