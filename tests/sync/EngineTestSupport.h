#pragma once

#include "core/base/Logger.h"
#include "core/base/VPath.h"
#include "core/settings/Conf.h"
#include "core/settings/VAccountPath.h"
#include "net/api/VNetworkConnection.h"
#include "sync/engine/VSyncFiles.h"
#include "tests/support/sync/RecordingSyncApplication.h"

#include <QStringList>

#include <memory>

// An engine whose tick work is recorded instead of run, on an account whose
// web service is not reachable: for the scheduler and the engine's own
// bookkeeping, where no server is needed.
class RecordingEngine : public VSyncFiles
{
public:
    using VSyncFiles::VSyncFiles;

    QStringList work;
    bool dispatchAsksPass = false;

protected:
    void VSyncLaunch() override { work.append(QStringLiteral("pass")); }
    void refreshServices() override { work.append(QStringLiteral("services")); }
    void checkRoomChanges() override { work.append(QStringLiteral("roomCheck")); }
    void checkPendingForwards() override { work.append(QStringLiteral("forwards")); }
    bool dispatchLocalChanges() override
    {
        work.append(QStringLiteral("dispatch"));
        return dispatchAsksPass;
    }
    void rescanLocalTree() override
    {
        work.append(QStringLiteral("rescan"));
        VSyncFiles::rescanLocalTree();
    }
    void restartMonitor() override { work.append(QStringLiteral("monitor")); }
};

// Settings, paths, an account root and a recording application for one test.
struct OfflineAccount
{
    OfflineAccount();

    QString folder;
    QString root;
    VPath paths;
    std::unique_ptr<Conf> conf;
    Logger logger;
    std::unique_ptr<VAccountPath> account;
    std::unique_ptr<RecordingSyncApplication> application;
    std::unique_ptr<VNetworkConnection> connection;
};
