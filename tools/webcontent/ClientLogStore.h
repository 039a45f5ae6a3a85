#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>

#include <optional>

// The crash dumps and log files clients uploaded through S3, kept once their
// upload is completed so that a test can read them back.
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

private:
    mutable QMutex mutex_;
    qint64 nextId_ = 1;
    QList<ClientLogFile> files_;
};
