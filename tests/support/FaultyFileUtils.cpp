#include "tests/support/FaultyFileUtils.h"

#include <QMutexLocker>
#include <QRegularExpression>

#include <cerrno>
#include <utility>

namespace {

bool matches(const QString &pattern, const QString &path)
{
    QString expression;
    for (const QChar c : pattern) {
        if (c == QLatin1Char('*'))
            expression += QStringLiteral(".*");
        else if (c == QLatin1Char('?'))
            expression += QLatin1Char('.');
        else
            expression += QRegularExpression::escape(QString(c));
    }
    const QRegularExpression whole(QRegularExpression::anchoredPattern(expression),
                                   QRegularExpression::DotMatchesEverythingOption);
    return whole.match(path).hasMatch();
}

} // namespace

FaultyFileUtils::FaultyFileUtils(std::shared_ptr<FileUtils> real, QList<Fault> faults)
    : FileUtils(nullptr)
    , real_(std::move(real))
    , faults_(std::move(faults))
{}

void FaultyFileUtils::add(const Fault &fault)
{
    const QMutexLocker locker(&mutex_);
    faults_.append(fault);
}

void FaultyFileUtils::clear()
{
    const QMutexLocker locker(&mutex_);
    faults_.clear();
}

std::optional<FaultyFileUtils::Fault> FaultyFileUtils::matching(Op op, const QString &path,
                                                                const QString &otherPath)
{
    const QMutexLocker locker(&mutex_);
    for (const Fault &fault : std::as_const(faults_)) {
        if (fault.op == op && (matches(fault.pathPattern, path) ||
                               (!otherPath.isNull() && matches(fault.pathPattern, otherPath))))
            return fault;
    }
    return std::nullopt;
}

bool FaultyFileUtils::fails(Op op, const QString &path, const QString &otherPath)
{
    const std::optional<Fault> found = matching(op, path, otherPath);
    if (!found)
        return false;
    // The action runs unlocked: it may change the table itself.
    if (found->before)
        found->before(path);
    if (found->error == 0)
        return false;
    errno = found->error;
    return true;
}

void FaultyFileUtils::answered(Op op, const QString &path, const QString &otherPath)
{
    const std::optional<Fault> found = matching(op, path, otherPath);
    if (!found || found->error != 0 || !found->after)
        return;
    const int error = errno;
    found->after(path);
    errno = error;
}

template <typename Call>
auto FaultyFileUtils::pass(Op op, const QString &path, const QString &otherPath, Call call)
{
    const auto answer = call();
    answered(op, path, otherPath);
    return answer;
}

bool FaultyFileUtils::trash(const QString &path)
{
    return !fails(Op::Trash, path) &&
           pass(Op::Trash, path, QString(), [&] { return real_->trash(path); });
}

bool FaultyFileUtils::rename(const QString &from, const QString &to)
{
    return !fails(Op::Rename, from, to) &&
           pass(Op::Rename, from, to, [&] { return real_->rename(from, to); });
}

bool FaultyFileUtils::move(const QString &from, const QString &to)
{
    return !fails(Op::Move, from, to) &&
           pass(Op::Move, from, to, [&] { return real_->move(from, to); });
}

bool FaultyFileUtils::copy(const QString &from, const QString &to)
{
    return !fails(Op::Copy, from, to) &&
           pass(Op::Copy, from, to, [&] { return real_->copy(from, to); });
}

bool FaultyFileUtils::deleteTree(const QString &path)
{
    return !fails(Op::DeleteTree, path) &&
           pass(Op::DeleteTree, path, QString(), [&] { return real_->deleteTree(path); });
}

bool FaultyFileUtils::hasFreeSpace(const QString &path, quint64 bytes)
{
    return !fails(Op::HasFreeSpace, path) && real_->hasFreeSpace(path, bytes);
}

std::optional<QStringList> FaultyFileUtils::listEntries(const QString &folder)
{
    if (!fails(Op::ListEntries, folder))
        return real_->listEntries(folder);
    if (errno == ENOENT || errno == ENOTDIR)
        return QStringList();
    return std::nullopt;
}

FileStat FaultyFileUtils::stat(const QString &path)
{
    return fails(Op::Stat, path) ? FileStat() : real_->stat(path);
}

bool FaultyFileUtils::makeFolder(const QString &path)
{
    return !fails(Op::MakeFolder, path) &&
           pass(Op::MakeFolder, path, QString(), [&] { return real_->makeFolder(path); });
}

QString FaultyFileUtils::canonicalPath(const QString &path)
{
    return fails(Op::CanonicalPath, path) ? QString() : real_->canonicalPath(path);
}
