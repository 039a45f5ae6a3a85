/*
 * Runs the monitor thread for the object's lifetime: started on construction, stopped on
 * destruction.
 */
#include "core/monitor/CDirMonitorLinux.h"

CDirMonitorLinux::CDirMonitorLinux(const QString &root, const Callbacks &callbacks,
                                   const MonitorThread::Options &options)
    : IDirMonitor(root, callbacks)
    , thread_(root_, callbacks_, options)
{
    thread_.start();
}

CDirMonitorLinux::~CDirMonitorLinux()
{
    thread_.stop();
}
