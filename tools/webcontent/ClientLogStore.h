#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>

#include <optional>

// What clients sent about themselves: crash dumps and log files uploaded
// through S3 (kept once their upload is completed, so a test can read them
// back), and the log tails posted to the error-log call.
class ClientLogStore
{
public:
    struct ClientLogFile
    {
        qint64 id = 0;
        QString filename;
        QString logType; // "crashdump" or "log"
        qint64 declaredSize = 0;
        QString key; // the object key in the bucket
        bool completed = false;
        QByteArray content; // the uploaded bytes (gzip) once completed
    };

    ClientLogFile create(const QString &filename, const QString &logType, qint64 declaredSize);
    std::optional<ClientLogFile> find(qint64 id) const;
    bool complete(qint64 id, const QByteArray &content);
    QList<ClientLogFile> files() const;

    void addErrorLog(const QString &trace);
    QStringList errorLogs() const;

private:
    mutable QMutex mutex_;
    qint64 nextId_ = 1;
    QList<ClientLogFile> files_;
    QStringList errorLogs_;
};
