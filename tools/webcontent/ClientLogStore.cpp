#include "tools/webcontent/ClientLogStore.h"

#include <QMutexLocker>

ClientLogStore::ClientLogFile ClientLogStore::create(const QString &filename,
                                                     const QString &logType, qint64 declaredSize)
{
    const QMutexLocker lock(&mutex_);
    ClientLogFile file;
    file.id = nextId_++;
    file.filename = filename;
    file.logType = logType;
    file.declaredSize = declaredSize;
    // The client's file name stays out of the key: it is outside input.
    file.key = QStringLiteral("client_log_files/%1.gz").arg(file.id);
    files_.append(file);
    return file;
}

std::optional<ClientLogStore::ClientLogFile> ClientLogStore::find(qint64 id) const
{
    const QMutexLocker lock(&mutex_);
    for (const ClientLogFile &file : files_) {
        if (file.id == id) {
            return file;
        }
    }
    return std::nullopt;
}

bool ClientLogStore::complete(qint64 id, const QByteArray &content)
{
    const QMutexLocker lock(&mutex_);
    for (ClientLogFile &file : files_) {
        if (file.id == id) {
            file.completed = true;
            file.content = content;
            return true;
        }
    }
    return false;
}

QList<ClientLogStore::ClientLogFile> ClientLogStore::files() const
{
    const QMutexLocker lock(&mutex_);
    return files_;
}
