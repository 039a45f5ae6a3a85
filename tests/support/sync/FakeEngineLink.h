#pragma once

#include "core/base/Logger.h"
#include "core/model/AccountContent.h"
#include "sync/engine/report/SyncNotifier.h"
#include "sync/queue/EngineLink.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <memory>

// A link to no engine, for a test of the queue's build, of its rules or of
// one job where a whole engine (monitor, worker, lister, timers, content
// file) is more than the test needs. It holds the three trees itself over a
// real folder, works on the real disk, and takes local items out of the way
// with the engine's own jobs. Native paths are the paths themselves; there
// is no server, no application and no content file: saves are counted and
// error reports kept by native path.
class FakeEngineLink : public EngineLink
{
public:
    // rootPath: an existing folder, the account's root.
    explicit FakeEngineLink(const QString &rootPath);

    // The engine is told to stop, or only the pass to end.
    void stop() { stopped_ = true; }
    void cancel() { cancelled_ = true; }

    AccountContent &knownContent() override { return known_; }
    AccountContent *listedContent() const override { return listed_.get(); }
    void replaceServerContent(std::unique_ptr<AccountContent> content) override;
    const LocalFilePtr &localRoot() const override { return root_; }
    void setLocalRoot(LocalFilePtr root) override { root_ = std::move(root); }

    bool stopRequested() const override { return stopped_; }
    bool isCancelled() const override { return stopped_ || cancelled_; }

    Logger *logger() const override { return &logger_; }
    VNetworkConnection *connection() const override { return nullptr; }
    SyncNotifier &notifier() override { return notifier_; }
    const std::shared_ptr<FileUtils> &fileUtils() const override { return fileUtils_; }
    void saveContent() override { ++saves; }
    void saveContentAfterNewFile() override { ++saves; }
    int parallelTransfers() const override { return 1; }

    QString absoluteRootPath() const override { return rootPath_; }
    QString toNativePath(const QString &path) const override;

    void beforeFileChange(const QString &) override {}
    void afterFileChange(const QString &) override {}
    void expectLocalRename(const QString &, const QString &) override {}
    void cancelExpectedRename() override {}

    bool isValidFilename(const QString &path, const QString &name) const override;
    bool moveFileToRecycleBin(const QString &path) override;
    bool renameConflictingFile(const QString &path, int conflictKind) override;
    void removeFromTree(const LocalFilePtr &item) override;
    void clearIdStreams(const QString &path) override;

    void reportError(const VStatus &status, const QString &nativePath, int kind) override;
    void clearError(const QString &nativePath) override;
    void announceErrorText(const QString &nativePath, const QString &text) override;
    bool isNameClashLeftAlone(const LocalFilePtr &item) override;
    void reportNameClash(const LocalFilePtr &item) override;
    bool noticeUnsynced(const QString &) override { return true; }
    bool isUnsyncedNoticed(const QString &) const override { return false; }

    void addPendingForward(const FilePtr &file) override { pendingForwards.append(file); }
    QSet<ExternFile> externFiles() const override { return externUploadRequests; }
    void removeExternFile(const QString &path, const QString &name,
                          const QString &roomName) override;
    QSharedPointer<ServiceInfo> service(const QString &code) const override;
    void setRoomIcon(const RoomPtr &, bool) override {}

    int saves = 0;
    // Status codes reported, and user texts announced, by native path.
    QMap<QString, int> errors;
    QMap<QString, QString> errorTexts;
    QList<FilePtr> pendingForwards;
    QSet<ExternFile> externUploadRequests;
    QMap<QString, QSharedPointer<ServiceInfo>> services;

private:
    QString rootPath_;
    mutable Logger logger_;
    std::shared_ptr<FileUtils> fileUtils_;
    SyncNotifier notifier_{nullptr};
    AccountContent known_;
    std::unique_ptr<AccountContent> listed_;
    LocalFilePtr root_;
    bool stopped_ = false;
    bool cancelled_ = false;
};
