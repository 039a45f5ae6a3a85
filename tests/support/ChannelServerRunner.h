#pragma once

#include "app/shell/ComServer.h"
#include "channel/ChannelSocketPath.h"
#include "core/base/SharedTypes.h"

#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QThread>

// Runs a ComServer on a worker thread, as the program does, on the socket in
// the test process's own runtime folder (TestEnvironment), where both ends
// find it. Handlers are registered before start().
class ChannelServerRunner
{
public:
    // logger may be null; it is not owned.
    explicit ChannelServerRunner(Logger *logger = nullptr)
        : server_(new ComServer(ChannelSocketPath::ServerName, logger))
    {}

    ~ChannelServerRunner()
    {
        if (thread_.isRunning()) {
            QMetaObject::invokeMethod(
                server_, [server = server_] { delete server; }, Qt::BlockingQueuedConnection);
            thread_.quit();
            thread_.wait();
        } else {
            delete server_;
        }
    }

    ComServer &server() { return *server_; }
    static QString socketPath() { return ChannelSocketPath::socketPath(); }

    void start()
    {
        server_->moveToThread(&thread_);
        thread_.start();
        QMetaObject::invokeMethod(server_, &ComServer::start, Qt::BlockingQueuedConnection);
    }

private:
    QThread thread_;
    ComServer *server_;
};

// Stands in for the session object that the shell responder talks to by
// name: its two signals and its thread-safe root path.
class FakeUserHandler : public QObject
{
    Q_OBJECT
public:
    Q_INVOKABLE QString accountRootPath() const
    {
        QMutexLocker lock(&mutex_);
        return root_;
    }

    void setRoot(const QString &root)
    {
        QMutexLocker lock(&mutex_);
        root_ = root;
    }

    // The root-path request of the channel.
    bool rootFolderPath(const QString &, QString &reply)
    {
        reply = accountRootPath();
        return !reply.isEmpty();
    }

signals:
    void syncActionRequested(ControlSyncAction action);
    void syncInfo(ControlSyncInfo info);

private:
    mutable QMutex mutex_;
    QString root_;
};
