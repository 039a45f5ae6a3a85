#pragma once

#include "app/QueuedAborts.h"

#include <QMutex>
#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>

class Conf;
class HttpConnection;
class Logger;
class QTemporaryFile;
class S3Sender;
class VPath;
struct S3UploadPolicy;

// Uploads the newest crash record or the log file to the web service on the
// user's request: gzip into a temporary file, an upload slot with an S3 POST
// policy from the web API, the post to S3, then the completion call. Lives
// on a worker thread of its own; sendCrash and sendLogs are invoked there by
// queued calls. abort, hasNewCrash, markCrashSent and setCredential may be
// called from any thread.
class CrashSender : public QObject
{
    Q_OBJECT

public:
    enum class FileKind
    {
        CrashDump = 0,
        LogFile = 1,
    };

    CrashSender(VPath *paths, Conf *conf, Logger *logger, QObject *parent = nullptr);
    ~CrashSender() override;

    // A crash record newer than the one last sent or declined exists.
    bool hasNewCrash() const;
    // Remembers the newest crash record as handled.
    void markCrashSent();
    // The session cookie text that every web API request carries.
    void setCredential(const QString &credential);
    // The newest "*.dmp" of the Dumps folder; empty when there is none.
    QString newestDump() const;

    // Ends the running send and every send queued before the call; a send
    // queued after it runs.
    Q_INVOKABLE void abort();

    // A temporary file holding path gzip-compressed; null on failure.
    std::unique_ptr<QTemporaryFile> compress(const QString &path);
    void send(const QString &path, FileKind kind);
    bool requestUpload(const QString &name, qint64 size, FileKind kind, QString &uploadId,
                       S3UploadPolicy &policy);
    bool uploadToS3(const QString &filePath, const QString &name, const S3UploadPolicy &policy);
    bool notifyCompleted(const QString &uploadId);
    QUrl apiUrl(const QString &path) const;

signals:
    void crashSent();
    void crashSendingFailed();
    void logsSent();
    void logsSendingFailed();
    void uploadProgress(int percent);

public slots:
    void sendCrash();
    void sendLogs();

private:
    static void onProgress(void *sender, double downloadTotal, double downloadNow,
                           double uploadTotal, double uploadNow);
    void reportResult(FileKind kind, bool success);
    QString credential() const;
    void log(const QString &line) const;

    VPath *paths_;
    Conf *conf_;
    Logger *logger_;
    mutable QMutex credentialMutex_;
    QString credential_;
    std::unique_ptr<HttpConnection> connection_;
    std::unique_ptr<S3Sender> uploader_;
    QueuedAborts aborts_;
};
