/*
 * Backs a test's EngineLink with plain fields: the trees it is handed, and counters and maps the
 * test reads. The jobs that touch disk go to the engine's own LocalCleanup, ConflictCopier and
 * NameClash. Error codes and error texts are both keyed by native path, and clearError drops the
 * entry from both.
 */
#include "tests/support/sync/FakeEngineLink.h"

#include "core/fs/FileUtils.h"
#include "core/model/LocalFile.h"
#include "sync/engine/local/ConflictCopier.h"
#include "sync/engine/local/LocalCleanup.h"
#include "sync/engine/local/NameClash.h"

#include <QDir>

FakeEngineLink::FakeEngineLink(const QString &rootPath)
    : rootPath_(QDir(rootPath).absolutePath())
    , fileUtils_(FileUtils::create(&logger_))
{}

void FakeEngineLink::replaceServerContent(std::unique_ptr<AccountContent> content)
{
    listed_ = std::move(content);
}

QString FakeEngineLink::toNativePath(const QString &path) const
{
    // Only paths inside the root get a native form. The separator check keeps a sibling such as
    // /tmp/ab out of root /tmp/a, and anything outside the root yields an empty string.
    const QString absolute = QDir(path).absolutePath();
    if (absolute != rootPath_ && !absolute.startsWith(rootPath_ + QLatin1Char('/')))
        return QString();
    return QDir::toNativeSeparators(absolute);
}

bool FakeEngineLink::isValidFilename(const QString &path, const QString &name) const
{
    return LocalCleanup(*this).isValidFilename(path, name);
}

bool FakeEngineLink::moveFileToRecycleBin(const QString &path)
{
    return LocalCleanup(*this).moveFileToRecycleBin(path);
}

bool FakeEngineLink::renameConflictingFile(const QString &path, int conflictKind)
{
    return ConflictCopier(*this).rename(path, conflictKind);
}

void FakeEngineLink::removeFromTree(const LocalFilePtr &item)
{
    LocalCleanup::removeFromTree(item);
}

void FakeEngineLink::clearIdStreams(const QString &path)
{
    LocalCleanup(*this).clearIdStreams(path);
}

void FakeEngineLink::reportError(const VStatus &status, const QString &nativePath, int)
{
    // The kind is ignored, and a second report for the same path replaces the first code.
    errors.insert(nativePath, status.code());
}

void FakeEngineLink::clearError(const QString &nativePath)
{
    errors.remove(nativePath);
    errorTexts.remove(nativePath);
}

void FakeEngineLink::announceErrorText(const QString &nativePath, const QString &text)
{
    errorTexts.insert(nativePath, text);
}

bool FakeEngineLink::isNameClashLeftAlone(const LocalFilePtr &item)
{
    // The listed tree is whatever replaceServerContent last gave, and is null before any call.
    return NameClash(known_, listed_.get()).isLeftAlone(item);
}

void FakeEngineLink::reportNameClash(const LocalFilePtr &item)
{
    if (item)
        announceErrorText(toNativePath(item->fullPath()), NameClash::text(item->isDir()));
}

void FakeEngineLink::removeExternFile(const QString &path, const QString &name,
                                      const QString &roomName)
{
    // Only an entry matching all three fields is taken out; an unknown one leaves the set as it
    // was.
    externUploadRequests.remove(ExternFile{path, name, roomName});
}

QSharedPointer<ServiceInfo> FakeEngineLink::service(const QString &code) const
{
    return services.value(code);
}
