/*
 * Resolves the watched root to an absolute cleaned path, and create always builds the inotify
 * monitor.
 */
#include "core/monitor/IDirMonitor.h"

#include "core/monitor/CDirMonitorLinux.h"

#include <QDir>

IDirMonitor::IDirMonitor(const QString &root, const Callbacks &callbacks)
    : root_(QDir::cleanPath(QDir(root).absolutePath()))
    , callbacks_(callbacks)
{}

std::unique_ptr<IDirMonitor> IDirMonitor::create(const QString &root, void *user,
                                                 PathCallback onAdded, PathCallback onRemoved,
                                                 PathCallback onModified, RenameCallback onRenamed,
                                                 ErrorCallback onError)
{
    // The monitor thread gets default options here.
    return std::make_unique<CDirMonitorLinux>(
        root, Callbacks{user, onAdded, onRemoved, onModified, onRenamed, onError});
}
