#include "app/shell/ShellResponder.h"

#include "app/shell/ComServer.h"
#include "core/base/Logger.h"
#include "core/base/VPath.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QMutexLocker>

#include <cstring>

namespace {
constexpr int IdSize = int(sizeof(quint64));

QString joinLine(const QString &root, const QString &line)
{
    if (line.isEmpty())
        return root;
    if (root.endsWith(QLatin1Char('/')))
        return root + line;
    return root + QLatin1Char('/') + line;
}

void appendId(QByteArray &out, quint64 id)
{
    char bytes[IdSize];
    std::memcpy(bytes, &id, IdSize);
    out.append(bytes, IdSize);
}

quint64 readId(const QByteArray &in)
{
    quint64 id = 0;
    std::memcpy(&id, in.constData(), IdSize);
    return id;
}
} // namespace

ShellResponder::ShellResponder(QObject *userHandler, Logger *logger)
    : userHandler_(userHandler)
    , logger_(logger)
{
    if (!userHandler)
        return;
    // By signature, so that this side needs nothing of the session's class.
    connect(this, SIGNAL(syncActionRequested(ControlSyncAction)), userHandler,
            SIGNAL(syncActionRequested(ControlSyncAction)));
    connect(userHandler, SIGNAL(syncInfo(ControlSyncInfo)), this, SLOT(syncInfo(ControlSyncInfo)));
}

void ShellResponder::log(const QString &message) const
{
    if (logger_)
        logger_->log(message);
}

QStringList ShellResponder::decodePaths(const QByteArray &encoded)
{
    const qsizetype nul = encoded.indexOf('\0');
    const QString text = QString::fromUtf8(nul < 0 ? encoded : encoded.left(nul));
    QStringList lines = text.split(QLatin1Char('\n'));
    const QString root = lines.takeFirst();
    QStringList paths;
    for (const QString &line : std::as_const(lines))
        paths.append(QDir::fromNativeSeparators(joinLine(root, line)));
    return paths;
}

QString ShellResponder::rootPath() const
{
    QString root;
    if (userHandler_)
        QMetaObject::invokeMethod(userHandler_.data(), "accountRootPath", Qt::DirectConnection,
                                  Q_RETURN_ARG(QString, root));
    return QDir::fromNativeSeparators(root);
}

bool ShellResponder::buildMenu(const QByteArray &request, QByteArray &reply, quint64 connection)
{
    reply.clear();
    QList<quint64> ids;
    QStringList labels;
    const QStringList paths = decodePaths(request);
    const QString root = rootPath();
    {
        QMutexLocker lock(&mutex_);
        offers_.remove(connection);
    }
    if (root.isEmpty())
        return false;
    if (paths.isEmpty() || !paths.first().startsWith(root))
        return true;

    if (VPath::dirName(paths.first()) == root && paths.size() < 2) {
        ids.append(RefreshItemId);
        labels.append(QCoreApplication::translate("ShellResponder", "Refresh %1")
                          .arg(VPath::fileName(paths.first())));
    }

    reply.append(char(ids.size()));
    for (const quint64 id : std::as_const(ids))
        appendId(reply, id);
    reply.append(labels.join(QLatin1Char('\n')).toUtf8());
    QMutexLocker lock(&mutex_);
    if (openConnections_.contains(connection))
        offers_.insert(connection, Offer{paths, ids});
    return true;
}

bool ShellResponder::wasOffered(quint64 connection, quint64 id, const QStringList &paths) const
{
    QMutexLocker lock(&mutex_);
    const auto offer = offers_.constFind(connection);
    return offer != offers_.cend() && offer->ids.contains(id) && offer->paths == paths;
}

bool ShellResponder::isDirectChildOfRoot(const QString &path, const QString &root) const
{
    const QString resolved = QFileInfo(path).canonicalFilePath();
    const QString resolvedRoot = QFileInfo(root).canonicalFilePath();
    return !resolved.isEmpty() && !resolvedRoot.isEmpty() &&
           QFileInfo(resolved).path() == resolvedRoot;
}

bool ShellResponder::performCommand(const QByteArray &request, quint64 connection)
{
    if (request.size() < IdSize) {
        log(QStringLiteral("ShellResponder warning: ignored a menu action of %1 bytes")
                .arg(request.size()));
        return true;
    }
    const quint64 id = readId(request);
    const QStringList paths = decodePaths(request.mid(IdSize));
    if (!wasOffered(connection, id, paths)) {
        log(QStringLiteral("ShellResponder warning: ignored menu item %1 that was not offered "
                           "for these %2 paths")
                .arg(id)
                .arg(paths.size()));
        return true;
    }
    if (id == RefreshItemId)
        refresh(paths);
    else if ((id & 0xFFFFFFFFu) == 1)
        for (const QString &path : paths) {
            const qsizetype index = qsizetype(id >> 32);
            QString target;
            {
                QMutexLocker lock(&mutex_);
                target = targets_.value(index);
            }
            emit syncActionRequested(ControlSyncAction{ControlSyncAction::Upload, path, target});
        }
    return true;
}

void ShellResponder::refresh(const QStringList &paths)
{
    const QString root = rootPath();
    for (const QString &path : paths) {
        if (!isDirectChildOfRoot(path, root)) {
            log(QStringLiteral("ShellResponder warning: ignored a refresh of %1, which is not "
                               "a folder of the account's root")
                    .arg(path));
            continue;
        }
        emit syncActionRequested(ControlSyncAction{ControlSyncAction::RefreshRoom, path, {}});
        emit refreshStarted();
    }
}

void ShellResponder::syncInfo(const ControlSyncInfo &info)
{
    if (info.type != ControlSyncInfo::RoomList)
        return;
    QMutexLocker lock(&mutex_);
    rooms_ = info.values;
}

void ShellResponder::followConnections(ComServer *server)
{
    // Direct, so that a connection is known before its first request runs
    // and forgotten without waiting for this object's thread.
    connect(server, &ComServer::connectionOpened, this, &ShellResponder::rememberConnection,
            Qt::DirectConnection);
    connect(server, &ComServer::connectionClosed, this, &ShellResponder::forgetConnection,
            Qt::DirectConnection);
}

void ShellResponder::rememberConnection(quint64 connection)
{
    QMutexLocker lock(&mutex_);
    openConnections_.insert(connection);
}

void ShellResponder::forgetConnection(quint64 connection)
{
    QMutexLocker lock(&mutex_);
    openConnections_.remove(connection);
    offers_.remove(connection);
}

int ShellResponder::heldOffers() const
{
    QMutexLocker lock(&mutex_);
    return int(offers_.size());
}
