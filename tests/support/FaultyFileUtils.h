#pragma once

#include "core/fs/FileUtils.h"

#include <QList>
#include <QMutex>
#include <QString>

#include <functional>
#include <memory>

// The real file layer with faults planted by a table. A call whose
// operation and path match a row fails as if the system had answered the
// row's error; any other call goes to the real layer. A row may also run an
// action just before the call is answered, so a test can change the disk at
// that moment; a row whose error is 0 only runs its action, and may also run
// one just after the real call has been made (before its caller sees the
// answer). The table may change while the engine's threads use the layer.
class FaultyFileUtils : public FileUtils
{
public:
    enum class Op
    {
        Trash,
        Rename,
        Move,
        Copy,
        DeleteTree,
        HasFreeSpace,
        ListEntries,
        Stat,
        MakeFolder,
        CanonicalPath
    };

    struct Fault
    {
        Op op;
        // A wildcard over the whole path ('*' also crosses '/', '?' is one
        // character). A call with two paths matches when either does.
        QString pathPattern;
        // What errno says after the failed call; ENOENT or ENOTDIR make a
        // listing answer "no folder there" instead of "cannot be listed".
        int error;
        std::function<void(const QString &path)> before = {};
        // Runs once the real call has answered, for a row whose error is 0.
        std::function<void(const QString &path)> after = {};
    };

    explicit FaultyFileUtils(std::shared_ptr<FileUtils> real, QList<Fault> faults = {});

    void add(const Fault &fault);
    void clear();

    bool trash(const QString &path) override;
    bool rename(const QString &from, const QString &to) override;
    bool move(const QString &from, const QString &to) override;
    bool copy(const QString &from, const QString &to) override;
    using FileUtils::copy;
    bool deleteTree(const QString &path) override;
    bool hasFreeSpace(const QString &path, quint64 bytes) override;
    std::optional<QStringList> listEntries(const QString &folder) override;
    FileStat stat(const QString &path) override;
    bool makeFolder(const QString &path) override;
    QString canonicalPath(const QString &path) override;

private:
    // Runs the matching row's action; true when the call is to fail, with
    // errno set to the row's error.
    bool fails(Op op, const QString &path, const QString &otherPath = QString());
    // Runs the after action of the row that matches; errno is kept.
    void answered(Op op, const QString &path, const QString &otherPath = QString());
    std::optional<Fault> matching(Op op, const QString &path, const QString &otherPath);
    template <typename Call>
    auto pass(Op op, const QString &path, const QString &otherPath, Call call);

    std::shared_ptr<FileUtils> real_;
    QMutex mutex_;
    QList<Fault> faults_;
};
