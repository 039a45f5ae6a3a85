#pragma once

#include "core/monitor/IDirMonitor.h"
#include "core/monitor/MonitorThread.h"

// The inotify monitor: the tree is watched before the constructor returns,
// and the events are read and reported on the monitor thread.
class CDirMonitorLinux : public IDirMonitor
{
public:
    CDirMonitorLinux(const QString &root, const Callbacks &callbacks,
                     const MonitorThread::Options &options = {});
    ~CDirMonitorLinux() override;

private:
    MonitorThread thread_;
};
