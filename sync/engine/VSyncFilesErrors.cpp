// Error texts, conflict copies and the local tree's bookkeeping.
#include "sync/engine/VSyncFiles.h"

#include "core/base/Logger.h"
#include "core/base/SyncRules.h"
#include "core/base/VPath.h"
#include "core/fs/AlternateStream.h"
#include "core/fs/FileUtils.h"
#include "core/model/File.h"
#include "core/model/Folder.h"
#include "core/model/LocalFile.h"
#include "core/model/NameKey.h"
#include "sync/engine/ConflictCopier.h"
#include "sync/engine/NameClash.h"
#include "sync/engine/SyncEvent.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

namespace {
// The longest name, in UTF-8 bytes, that the disks here hold.
constexpr int MaxNameBytes = 255;

// Picks the invalid-name text for an operation kind. Kinds 8 and 15, 3 and 10, and 4 and 11 share
// a text, and any other kind falls back to the generic text, so the result is never empty.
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

// Returns an empty string when the status code, or the kind under that code, has no text;
// reportError treats an empty result as nothing to announce. For example, NoLocalSpace gives the
// download text for kind 6 or 7, the upload text for kind 13 or 14, and nothing for kind 9.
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
    // Kinds 7, 8 and 9 get the locked-file text, kinds 4 and 5 get the locked-folder text, and the
    // rest get a generic locked text.
    case VStatus::LocalFileError:
        if (kind == 7 || kind == 8 || kind == 9)
            return lockedFileText();
        if (kind == 4 || kind == 5)
            return lockedFolderText();
        return QStringLiteral("File/folder is locked: %1");
    default:
        return QString();
    }
}

void VSyncFiles::reportError(const VStatus &status, const QString &nativePath, int kind)
{
    if (!isReportableStatus(status))
        return;
    // Set before any text is looked up, so a reportable status that yields no text still counts as
    // an error when VSyncLaunch decides whether to upload the log.
    errorsReported_ = true;
    // A message carried by the status wins over the built-in text for the kind.
    const QString text = status.message().isEmpty() ? errorTextFor(status, kind) : status.message();
    if (text.isEmpty())
        return;
    announceErrorText(nativePath, text);
}

void VSyncFiles::announceErrorText(const QString &nativePath, const QString &text)
{
    // Texts are kept per native path. The same text for the same path is announced once, while a
    // different text replaces the stored one and is announced again.
    const auto known = errorTexts_.constFind(nativePath);
    if (known != errorTexts_.constEnd() && *known == text)
        return;
    errorTexts_[nativePath] = text;
    notifier_.notify(SyncEventCode::ErrorText, nativePath, text);
}

QString VSyncFiles::lockedFileText()
{
    return QStringLiteral("You are using a file whose content has been modified by another "
                          "user. The file needs to be closed (%1)");
}

QString VSyncFiles::lockedFolderText()
{
    return QStringLiteral("You are using a folder which has been modified by another user. "
                          "Files open in the folder need to be closed (%1)");
}

void VSyncFiles::clearError(const QString &nativePath)
{
    // Forgetting the stored text lets the same text be announced again for this path.
    errorTexts_.remove(nativePath);
}

bool VSyncFiles::renameConflictingFile(const QString &path, int conflictKind)
{
    return ConflictCopier(*this).rename(path, conflictKind);
}

void VSyncFiles::clearIdStreams(const QString &path)
{
    // Both id streams are removed from the item and, for a folder, from every entry below it,
    // hidden and system entries included; ConflictCopier calls this on a fresh copy.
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

// Detaches the item from the server-side model: its folder leaves its parent folder unless it is
// the root, its file leaves its folder, and each local child goes the same way. The LocalFile tree
// itself is not changed, so callers remove the item from its parent afterwards.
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
    // A name ending in a dot or a space, matching the invalid-name pattern, or longer than 255
    // UTF-8 bytes is refused; 128 two-byte characters make 256 bytes and fail.
    if (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')) ||
        name.contains(SyncRules::invalidNamePattern()) || name.toUtf8().size() > MaxNameBytes)
        return false;
    const QString canonical = QDir::toNativeSeparators(QFileInfo(path).canonicalFilePath());
    const QString expanded = QDir::toNativeSeparators(longPathName(canonical));
    // A path whose canonical form differs from its long form is logged and refused.
    if (!namesEqual(canonical, expanded)) {
        log(QStringLiteral("%1 warning: LFN trace: %2 != %3")
                .arg(QStringLiteral("VSyncFiles::isValidFilename"), canonical, expanded));
        return false;
    }
    return true;
}

bool VSyncFiles::moveFileToRecycleBin(const QString &path)
{
    // A path that fails the name check is logged with its long form and left where it is instead
    // of being trashed.
    if (!isValidFilename(path, VPath::fileName(path))) {
        log(QStringLiteral("%1 error: LFN: won't trash %2 as it would trash %3")
                .arg(QStringLiteral("VSyncFiles::moveFileToRecycleBin"), path, longPathName(path)));
        return false;
    }
    return fileUtils_->trash(path);
}

QString VSyncFiles::longPathName(const QString &path)
{
    return path;
}

bool VSyncFiles::isNameClashLeftAlone(const LocalFilePtr &item)
{
    // A NameClash is built from the current local and server content on each call.
    return NameClash(rootContent_, serverContent_.get()).isLeftAlone(item);
}

void VSyncFiles::reportNameClash(const LocalFilePtr &item)
{
    // Goes through announceErrorText, so a clash already announced with the same text for this
    // path raises no new event.
    if (item)
        announceErrorText(toNativePath(item->fullPath()), NameClash::text(item->isDir()));
}
