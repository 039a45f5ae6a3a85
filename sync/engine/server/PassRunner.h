#pragma once

#include <QAtomicInt>
#include <QDateTime>

#include <memory>

class AccountContent;
class ErrorReports;
class IUserHandler;
class RoomsRefresh;
class VStatus;
class VSyncFiles;

// One pass of the engine, run from the tick: the token check, then either
// the rooms listing when it is due or the content pass (listing the server,
// building the sync queue and executing it). A pass that met an error
// worth reporting posts the log's tail, at most once in six hours.
class PassRunner
{
public:
    PassRunner(VSyncFiles &engine, ErrorReports &errors, RoomsRefresh &roomsRefresh,
               IUserHandler *userHandler)
        : engine_(engine)
        , errors_(errors)
        , roomsRefresh_(roomsRefresh)
        , userHandler_(userHandler)
    {}

    void run();
    // A new run of the engine: no queue executing, the first pass to come.
    void restart();
    bool isExecuting() const { return executing_.loadAcquire() != 0; }
    bool firstPassPending() const { return firstPassPending_.loadAcquire() != 0; }
    bool maybeUploadLog();
    void setLastLogUpload(const QDateTime &when) { lastLogUpload_ = when; }

private:
    bool checkToken();
    void retryLater();
    void contentPass(VStatus &passStatus);
    std::unique_ptr<AccountContent> checkRefreshStatus();
    void executeQueue();
    void scheduleTransferRetry();
    void reportNameClashes();
    void log(const QString &line) const;

    VSyncFiles &engine_;
    ErrorReports &errors_;
    RoomsRefresh &roomsRefresh_;
    IUserHandler *userHandler_;
    QAtomicInt executing_{0};
    QAtomicInt firstPassPending_{1};
    QDateTime lastLogUpload_;
};
