#pragma once

#include "core/base/Logger.h"
#include "core/base/VPath.h"
#include "core/settings/Conf.h"
#include "core/settings/VAccountPath.h"

#include <QString>
#include <QStringList>

#include <memory>

class IUserHandler;
class MasterConnection;
class VNetworkConnection;
class VSyncFiles;

// The sync engine of one account as a process of its own runs it, for the
// tests and benchmarks that start the engine in a child: made from the five
// values its parent passes (the configuration file, which names the
// service; the synced root; the user id; the e-mail address; the password),
// logging to a file of the given name beside the configuration file. The
// engine is made once signed in, with the application the caller made for
// account(); it starts with no tick interval, driven by its caller.
class ChildEngine
{
public:
    ChildEngine(const QStringList &values, const QString &logName);
    ~ChildEngine();
    ChildEngine(const ChildEngine &) = delete;
    ChildEngine &operator=(const ChildEngine &) = delete;

    VAccountPath *account() { return &account_; }
    // Signs in and makes the engine; false when signing in failed or the
    // values were not five.
    bool signIn(IUserHandler *application);
    VSyncFiles &engine() { return *engine_; }

private:
    bool given_;
    QString confPath_;
    QString email_;
    QString password_;
    VPath paths_;
    std::unique_ptr<Conf> conf_;
    Logger logger_;
    VAccountPath account_;
    std::unique_ptr<MasterConnection> master_;
    std::unique_ptr<VNetworkConnection> connection_;
    std::unique_ptr<VSyncFiles> engine_;
};
