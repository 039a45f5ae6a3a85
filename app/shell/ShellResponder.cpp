/*
 * Serves the extension's two requests: buildMenu turns a right-clicked selection into menu items
 * and remembers what it offered per connection, and performCommand carries out an item only when
 * it matches that remembered offer. Paths travel as one UTF-8 root line followed by one line per
 * entry, relative to that root. The server's connection signals, delivered directly, keep
 * openConnections_ in step, so offers exist only for live connections. The offers, the open
 * connections, targets_ and rooms_ are shared between the server's thread and this object's
 * thread, all under mutex_. The sync engine is reached only through the user handler's signals and
 * its invokable accountRootPath.
 */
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
#include <limits>

namespace {
constexpr int IdSize = int(sizeof(quint64));

// An empty line stands for the root itself, so "root\n" decodes to the single path root.
QString joinLine(const QString &root, const QString &line)
{
    if (line.isEmpty())
        return root;
    if (root.endsWith(QLatin1Char('/')))
        return root + line;
    return root + QLatin1Char('/') + line;
}

// The id is copied in host byte order, eight bytes, the same way readId takes it back.
void appendId(QByteArray &out, quint64 id)
{
    char bytes[IdSize];
    std::memcpy(bytes, &id, IdSize);
    out.append(bytes, IdSize);
}

// Callers make sure in holds at least IdSize bytes before calling.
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
    return decodeAtMost(encoded, std::numeric_limits<qsizetype>::max()).value_or(QStringList());
}

std::optional<QStringList> ShellResponder::decodeAtMost(const QByteArray &encoded,
                                                        qsizetype maxPaths)
{
    // Anything from the first NUL on is ignored. With no newline at all, the result is an empty
    // list rather than nothing. For example, "/home/u/A\nx\ny" gives /home/u/A/x and /home/u/A/y.
    const qsizetype nul = encoded.indexOf('\0');
    const QByteArray text = nul < 0 ? encoded : encoded.left(nul);
    qsizetype lineEnd = text.indexOf('\n');
    if (lineEnd < 0)
        return QStringList();
    const QString root = QString::fromUtf8(text.left(lineEnd));
    QStringList paths;
    while (lineEnd < text.size()) {
        // The count is checked before each append, so exactly maxPaths lines still pass and only
        // one more line gives nothing.
        if (paths.size() == maxPaths)
            return std::nullopt;
        const qsizetype lineStart = lineEnd + 1;
        lineEnd = text.indexOf('\n', lineStart);
        if (lineEnd < 0)
            lineEnd = text.size();
        const QString line = QString::fromUtf8(text.mid(lineStart, lineEnd - lineStart));
        paths.append(QDir::fromNativeSeparators(joinLine(root, line)));
    }
    return paths;
}

QString ShellResponder::rootPath() const
{
    // If the handler is gone or has no such method, root stays empty and callers treat the account
    // as missing.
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
    const QString root = rootPath();
    {
        QMutexLocker lock(&mutex_);
        // The previous offer on this connection is dropped first, so a refused or itemless menu
        // leaves nothing that a later action could match.
        offers_.remove(connection);
    }
    if (root.isEmpty())
        return false;
    const std::optional<QStringList> selection = selectionInRoot(request, root);
    // A refused selection still answers true, with an empty reply.
    if (!selection)
        return true;
    const QStringList &paths = *selection;

    // One refresh item is offered only for a single selected path whose parent is the root itself.
    if (VPath::dirName(paths.first()) == root && paths.size() < 2) {
        ids.append(RefreshItemId);
        labels.append(QCoreApplication::translate("ShellResponder", "Refresh %1")
                          .arg(VPath::fileName(paths.first())));
    }

    // Reply layout: one count byte, then count ids of eight bytes each, then the labels joined by
    // newlines. With the refresh item this is 1 + 8 bytes followed by the label text.
    reply.append(char(ids.size()));
    for (const quint64 id : std::as_const(ids))
        appendId(reply, id);
    reply.append(labels.join(QLatin1Char('\n')).toUtf8());
    // Only an offer of items can be taken up; it holds only the paths that
    // came with it, which the items' rules keep to one.
    if (ids.isEmpty())
        return true;
    QMutexLocker lock(&mutex_);
    // A connection that closed while the menu was being built is no longer in the set, so its
    // offer is not stored.
    if (openConnections_.contains(connection))
        offers_.insert(connection, Offer{paths, ids});
    return true;
}

std::optional<QStringList> ShellResponder::selectionInRoot(const QByteArray &request,
                                                           const QString &root) const
{
    std::optional<QStringList> paths = decodeAtMost(request, MaxSelectionPaths);
    if (!paths) {
        log(QStringLiteral("ShellResponder warning: refused a menu for more than %1 paths")
                .arg(MaxSelectionPaths));
        return std::nullopt;
    }
    if (paths->isEmpty())
        return std::nullopt;
    // This is a plain string-prefix test. refresh checks each path again against the resolved
    // paths.
    for (const QString &path : std::as_const(*paths))
        if (!path.startsWith(root))
            return std::nullopt;
    return paths;
}

bool ShellResponder::wasOffered(quint64 connection, quint64 id, const QStringList &paths) const
{
    QMutexLocker lock(&mutex_);
    const auto offer = offers_.constFind(connection);
    // The whole path list must be equal, in the same order, to the list sent with the menu.
    return offer != offers_.cend() && offer->ids.contains(id) && offer->paths == paths;
}

bool ShellResponder::isDirectChildOfRoot(const QString &path, const QString &root) const
{
    // canonicalFilePath resolves symbolic links and is empty for a missing file. So a link inside
    // the root that points elsewhere, or a path that no longer exists, is not accepted.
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
    // More than MaxSelectionPaths decodes to an empty list, which matches no offer, because a
    // stored offer always holds at least one path.
    const QStringList paths =
        decodeAtMost(request.mid(IdSize), MaxSelectionPaths).value_or(QStringList());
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
    // Each path is checked on its own. A path that fails is logged and skipped, and the rest still
    // go ahead.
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
    // Only room lists are kept, and each one replaces the previous list whole.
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

qsizetype ShellResponder::heldPaths() const
{
    QMutexLocker lock(&mutex_);
    qsizetype paths = 0;
    // Sums the selection sizes: two open offers of one path each give 2.
    for (const Offer &offer : std::as_const(offers_))
        paths += offer.paths.size();
    return paths;
}
