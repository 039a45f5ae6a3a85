#include "shellext/ExtensionRuntime.h"

#include "shellext/WorkingThread.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include <climits>
#include <unistd.h>

namespace {
// Stops the worker when the library unloads or the host exits, without
// holding the host's exit longer than the worker's stop bound: a worker that
// does not end within it is left to the ending process rather than destroyed
// while it runs.
struct WorkerHolder
{
    WorkingThread *thread = new WorkingThread;
    WorkerHolder() = default;
    WorkerHolder(const WorkerHolder &) = delete;
    WorkerHolder &operator=(const WorkerHolder &) = delete;
    ~WorkerHolder()
    {
        if (thread->stop())
            delete thread;
    }
};

WorkingThread &worker()
{
    static WorkerHolder holder;
    return *holder.thread;
}

QMutex startMutex;
} // namespace

const QStringList &ExtensionRuntime::hostNames()
{
    static const QStringList names{QStringLiteral("nautilus"), QStringLiteral("corvext-host")};
    return names;
}

bool ExtensionRuntime::hostAccepted()
{
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    // Without a readable, whole path there is nothing to test.
    if (length <= 0 || size_t(length) >= sizeof buffer)
        return true;
    const QString path = QFile::decodeName(QByteArray(buffer, length));
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1).toLower();
    return hostNames().contains(name);
}

bool ExtensionRuntime::ensureExtensionStarted()
{
    QMutexLocker lock(&startMutex);
    if (!hostAccepted())
        return false;
    if (!worker().isRunning())
        worker().start();
    return true;
}

QList<MenuItem> ExtensionRuntime::menuItemsFor(const QStringList &paths)
{
    if (!ensureExtensionStarted() || paths.isEmpty() || !worker().statusOk())
        return {};
    // The channel separates paths by line: such a path cannot be told apart.
    for (const QString &path : paths)
        if (path.contains(QLatin1Char('\n')))
            return {};
    return worker().queryItems(paths);
}

void ExtensionRuntime::queueAction(quint64 id, const QStringList &paths)
{
    if (ensureExtensionStarted())
        worker().queueAction(id, paths);
}
