/*
 * Sends one file to the web service. compress packs it into a gzip temporary file, requestUpload
 * gets an upload slot with its S3 policy from the web API, uploadToS3 posts the packed file, and
 * notifyCompleted reports the slot's id. send chains these steps so the first failure ends the
 * send, and reportResult emits the sent or failed signal of the file's kind. One HTTP client and
 * one S3 sender serve every send, and aborts_ aborts both together. The credential is read under
 * its mutex.
 */
#include "app/crash/CrashSender.h"

#include "app/crash/GZipFile.h"
#include "core/base/Logger.h"
#include "core/base/VPath.h"
#include "core/settings/Conf.h"
#include "core/xml/VXMLDocument.h"
#include "net/http/HttpConnection.h"
#include "net/s3/S3Sender.h"

#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QTemporaryFile>

namespace {
// The input is read and compressed in blocks of this size, so a large log never sits in memory
// whole.
constexpr qint64 ReadBlockSize = 4096;
// Prefix of every element path read from the upload-slot answer; the field name follows it
// directly, as in "hash/client-log-file/id".
const QString SlotPath = QStringLiteral("hash/client-log-file/");
} // namespace

CrashSender::CrashSender(VPath *paths, Conf *conf, Logger *logger, QObject *parent)
    : QObject(parent)
    , paths_(paths)
    , conf_(conf)
    , logger_(logger)
    , connection_(std::make_unique<HttpConnection>(logger))
    , uploader_(std::make_unique<S3Sender>(paths, conf->verifySsl(), logger))
    , aborts_(
          this,
          [this] {
              // Both transfer clients are aborted at once, so an abort reaches whichever step of
              // the send is running.
              connection_->abort();
              uploader_->abort();
          },
          [this] {
              connection_->clearAbort();
              uploader_->clearAbort();
          })
{
    // The CA bundle is set only when the settings ask for SSL verification.
    if (conf_->verifySsl())
        connection_->setCaBundle(paths_->caBundlePath());
    uploader_->setServiceDomain(conf_->s3Domain());
    uploader_->setProgressCallback(this, &CrashSender::onProgress);
}

CrashSender::~CrashSender() = default;

QString CrashSender::newestDump() const
{
    const QString folder = paths_->dumpsDir();
    // QDir::Time sorts by modification time, newest first, so the first name is the newest record;
    // only plain files ending in .dmp count.
    const QStringList names =
        QDir(folder).entryList({QStringLiteral("*.dmp")}, QDir::Files, QDir::Time);
    return names.isEmpty() ? QString() : VPath::join(folder, names.first());
}

bool CrashSender::hasNewCrash() const
{
    const QString newest = newestDump();
    return !newest.isEmpty() && newest != conf_->lastCrashFile();
}

void CrashSender::markCrashSent()
{
    conf_->setLastCrashFile(newestDump());
}

void CrashSender::setCredential(const QString &credential)
{
    const QMutexLocker lock(&credentialMutex_);
    credential_ = credential;
}

QString CrashSender::credential() const
{
    const QMutexLocker lock(&credentialMutex_);
    return credential_;
}

void CrashSender::abort()
{
    aborts_.abort();
}

void CrashSender::sendCrash()
{
    send(newestDump(), FileKind::CrashDump);
    // The record is marked handled whatever the send's outcome, so hasNewCrash stops offering it.
    markCrashSent();
}

void CrashSender::sendLogs()
{
    send(logger_->path(), FileKind::LogFile);
}

void CrashSender::reportResult(FileKind kind, bool success)
{
    if (kind == FileKind::LogFile)
        emit success ? logsSent() : logsSendingFailed();
    else
        emit success ? crashSent() : crashSendingFailed();
}

void CrashSender::send(const QString &path, FileKind kind)
{
    if (!aborts_.begin())
        return;
    // The name the upload carries: "app.log" becomes "app.log.gz".
    const QString name = VPath::fileName(path) + QStringLiteral(".gz");
    // packed owns the temporary file; QTemporaryFile removes it when destroyed, so it lives only
    // until send returns.
    const std::unique_ptr<QTemporaryFile> packed = compress(path);
    if (!packed || !packed->exists()) {
        reportResult(kind, false);
        return;
    }
    // An abort that came during compression ends the send here, before any network request and
    // without any signal.
    if (aborts_.pending())
        return;
    QString uploadId;
    S3UploadPolicy policy;
    // The && chain runs each step only after the previous one succeeded; requestUpload fills
    // uploadId and policy for the two steps after it.
    const bool sent = requestUpload(name, packed->size(), kind, uploadId, policy) &&
                      uploadToS3(packed->fileName(), name, policy) && notifyCompleted(uploadId);
    reportResult(kind, sent);
}

std::unique_ptr<QTemporaryFile> CrashSender::compress(const QString &path)
{
    const QString caller = QStringLiteral("CrashSender::compress");
    auto packed = std::make_unique<QTemporaryFile>(
        VPath::join(QDir::tempPath(), QStringLiteral("corvane-XXXXXX.gz")));
    if (!packed->open()) {
        log(QStringLiteral("%1 error: can't create: %2").arg(caller, packed->errorString()));
        return nullptr;
    }
    // Opening only creates the file and fixes its unique name; it is closed again so that GZipFile
    // can open the same path for writing, truncating it.
    packed->close();
    GZipFile gzip(packed->fileName());
    if (!gzip.open()) {
        log(QStringLiteral("%1 error: can't write-open: %2").arg(caller, gzip.errorString()));
        return nullptr;
    }
    QFile input(path);
    if (!input.open(QIODevice::ReadOnly)) {
        log(QStringLiteral("%1 error: can't read open: %2").arg(caller, input.errorString()));
        return nullptr;
    }
    // A do-while reads at least once, so an empty input still yields a valid gzip file of header
    // and trailer only.
    do {
        const QByteArray block = input.read(ReadBlockSize);
        if (input.error() != QFileDevice::NoError) {
            log(QStringLiteral("%1 error: read error: %2").arg(caller, input.errorString()));
            return nullptr;
        }
        if (gzip.write(block) < block.size()) {
            log(QStringLiteral("%1 error: write error: %2").arg(caller, gzip.errorString()));
            return nullptr;
        }
    } while (!input.atEnd());
    // flush ends the gzip data with its trailer; without it the file would not unpack.
    if (!gzip.flush()) {
        log(QStringLiteral("%1 error: can't flush").arg(caller));
        return nullptr;
    }
    gzip.close();
    return packed;
}

QUrl CrashSender::apiUrl(const QString &path) const
{
    return QUrl(QStringLiteral("https://%1/corvane/").arg(conf_->masterDomain()) + path);
}

bool CrashSender::requestUpload(const QString &name, qint64 size, FileKind kind, QString &uploadId,
                                S3UploadPolicy &policy)
{
    // The slot request names the packed file, gives its compressed size and says whether it is a
    // log or a crash dump; it also carries the session cookie.
    HttpRequest request(HttpMethod::Get, apiUrl(QStringLiteral("api/client_log_files/new")));
    request
        .setFields(
            {{QStringLiteral("filename"), name},
             {QStringLiteral("size"), QString::number(size)},
             {QStringLiteral("log_type"),
              kind == FileKind::LogFile ? QStringLiteral("log") : QStringLiteral("crashdump")}})
        .setCookies(credential())
        .setAnswerToBuffer();
    connection_->setProxy(conf_->proxy());
    QSharedPointer<HttpAnswer> answer;
    // Only a 200 answer gives a slot; a transport failure or a missing answer fails the same way.
    if (!connection_->Execute(&request, answer).isOk() || !answer || answer->code() != 200)
        return false;
    const VXMLDocument slot(answer->body());
    uploadId = slot.text(SlotPath + QStringLiteral("id"));
    policy.bucket = slot.text(SlotPath + QStringLiteral("policy/s3bucket"));
    policy.key = slot.text(SlotPath + QStringLiteral("policy/key"));
    policy.accessKeyId = slot.text(SlotPath + QStringLiteral("policy/s3accesskey"));
    policy.policy = slot.text(SlotPath + QStringLiteral("policy/policy"));
    policy.signature = slot.text(SlotPath + QStringLiteral("policy/sig"));
    policy.secure = true;
    return true;
}

bool CrashSender::uploadToS3(const QString &filePath, const QString &name,
                             const S3UploadPolicy &policy)
{
    return uploader_->send(conf_->proxy(), filePath, name, policy).isOk();
}

bool CrashSender::notifyCompleted(const QString &uploadId)
{
    // The id is the server's text: as one path segment it cannot lead the
    // call to another route.
    const QString segment = QString::fromLatin1(QUrl::toPercentEncoding(uploadId));
    HttpRequest request(
        HttpMethod::Post,
        apiUrl(QStringLiteral("api/client_log_files/%1/upload_completed").arg(segment)));
    request.setCookies(credential());
    connection_->setProxy(conf_->proxy());
    QSharedPointer<HttpAnswer> answer;
    return connection_->Execute(&request, answer).isOk() && answer && answer->code() == 201;
}

void CrashSender::onProgress(void *sender, double, double, double uploadTotal, double uploadNow)
{
    // A zero total is skipped so nothing is divided by it; 512 of 2048 bytes sent gives 25.
    if (uploadTotal != 0)
        emit static_cast<CrashSender *>(static_cast<QObject *>(sender))
            ->uploadProgress(int(uploadNow * 100 / uploadTotal));
}

void CrashSender::log(const QString &line) const
{
    if (logger_)
        logger_->log(line, 1);
}
