// Error texts, conflict copies and the local tree's bookkeeping.
#include "sync/engine/VSyncFiles.h"

#include "core/base/Logger.h"
#include "core/base/VPath.h"
#include "core/fs/AlternateStream.h"
#include "core/fs/FileUtils.h"
#include "core/model/File.h"
#include "core/model/Folder.h"
#include "core/model/LocalFile.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

namespace {
const QString LockedFileText = QStringLiteral(
    "You are using a file whose content has been modified by another user. The file needs to be "
    "closed (%1)");
const QString LockedFolderText = QStringLiteral(
    "You are using a folder which has been modified by another user. Files open in the folder "
    "need to be closed (%1)");

QString invalidNameText(int kind)
{
    switch (kind) {
    case 6:
        return QStringLiteral("A file cannot be donwloaded because its name is not valid (%1)");
    case 13:
        return QStringLiteral("A file cannot be uploaded because its name is not valid (%1)");
    case 8:
    case 15:
        return QStringLiteral("A file cannot be renamed because its name is not valid (%1)");
    case 3:
    case 10:
        return QStringLiteral("A folder cannot be created because its name is not valid (%1)");
    case 4:
    case 11:
        return QStringLiteral("A folder cannot be renamed because its name is not valid (%1)");
    default:
        return QStringLiteral("Invalid name: %1");
    }
}
} // namespace

QString VSyncFiles::errorTextFor(const VStatus &status, int kind) const
{
    switch (status.code()) {
    case VStatus::NoLocalSpace:
        if (kind == 6 || kind == 7)
            return QStringLiteral(
                "There is not enough space on your disk to download new files (%1)");
        if (kind == 13 || kind == 14)
            return QStringLiteral(
                "There is not enough space on your disk to upload new files (%1)");
        return QString();
    case VStatus::NotEnoughSpace:
        if (kind == 13 || kind == 14)
            return QStringLiteral(
                "There is not enough space in your room to upload new files (%1)");
        return QString();
    case VStatus::InvalidName:
        return invalidNameText(kind);
    case VStatus::NameUsed:
        return QStringLiteral("Name already used: %1");
    case VStatus::LocalFileError:
        if (kind == 7 || kind == 8 || kind == 9)
            return LockedFileText;
        if (kind == 4 || kind == 5)
            return LockedFolderText;
        return QStringLiteral("File/folder is locked: %1");
    default:
        return QString();
    }
}

void VSyncFiles::reportError(const VStatus &status, const QString &nativePath, int kind)
{
    if (!isReportableStatus(status))
        return;
    errorsReported_ = true;
    const QString text = status.message().isEmpty() ? errorTextFor(status, kind) : status.message();
    if (text.isEmpty())
        return;
    const QString before = errorTexts_.value(nativePath);
    errorTexts_[nativePath] = text;
    if (text != before)
        notifier_.notify(SyncEventCode::ErrorText, nativePath, text);
}

void VSyncFiles::clearError(const QString &nativePath)
{
    errorTexts_.remove(nativePath);
}

// TODO(conflict copies): the numbered conflict names, the lock test and the
// rename with its events.
bool VSyncFiles::renameConflictingFile(const QString &path, int conflictKind)
{
    Q_UNUSED(conflictKind);
    log(QStringLiteral("VSyncFiles::renameConflictingFile error: conflict copies are not made "
                       "yet, %1 left as it is")
            .arg(path));
    return false;
}

void VSyncFiles::clearIdStreams(const QString &path)
{
    const auto clearOne = [](const QString &item) {
        removeAlternateStream(item, StreamName::FolderId);
        removeAlternateStream(item, StreamName::DocumentId);
    };
    clearOne(path);
    if (!QFileInfo(path).isDir())
        return;
    QDirIterator it(path, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        clearOne(it.next());
}

void VSyncFiles::removeFromTree(const LocalFilePtr &item)
{
    if (!item)
        return;
    if (const FolderPtr folder = item->folder()) {
        const FolderPtr parent = folder->parentFolder();
        if (parent && !folder->isRoot())
            parent->removeFolder(folder);
    }
    if (const FilePtr file = item->file()) {
        if (const FolderPtr parent = file->folder())
            parent->removeFile(file);
    }
    for (const LocalFilePtr &child : item->children())
        removeFromTree(child);
}

bool VSyncFiles::isValidFilename(const QString &path, const QString &name) const
{
    if (path.endsWith(QLatin1Char('.')) || path.endsWith(QLatin1Char(' ')))
        return false;
    static const QString forbidden = QStringLiteral(":/\\<>\"?*|");
    for (const QChar c : name) {
        if (forbidden.contains(c))
            return false;
    }
    const QFileInfo info(path);
    if (!info.exists())
        return true;
    const QString canonical = info.canonicalFilePath();
    const QString expanded = QFileInfo(canonical).absoluteFilePath();
    if (canonical != expanded) {
        log(QStringLiteral("%1 warning: LFN trace: %2 != %3")
                .arg(QStringLiteral("VSyncFiles::isValidFilename"), canonical, expanded));
        return false;
    }
    return true;
}

bool VSyncFiles::moveFileToRecycleBin(const QString &path)
{
    if (!isValidFilename(path, VPath::fileName(path))) {
        log(QStringLiteral("%1 error: LFN: won't trash %2 as it would trash %3")
                .arg(QStringLiteral("VSyncFiles::moveFileToRecycleBin"), path,
                     QFileInfo(path).canonicalFilePath()));
        return false;
    }
    return fileUtils_->trash(path);
}
