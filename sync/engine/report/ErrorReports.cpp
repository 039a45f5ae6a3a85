/*
 * Turns failure statuses into user texts and sends each one to the notifier as an ErrorText event,
 * keyed by native path. report first drops transient statuses. It then prefers the status's own
 * message and falls back to textFor. announce sends only when the text for that path differs from
 * the one last stored.
 */
#include "sync/engine/report/ErrorReports.h"

#include "core/base/VStatus.h"
#include "sync/engine/report/SyncEvent.h"
#include "sync/engine/report/SyncNotifier.h"

namespace {
// The kind picks the wording. Any kind not listed gets the generic invalid-name text.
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

// An empty result means there is no text for this status and kind pair. For example, NoLocalSpace
// with kind 3 returns empty, and report then sends nothing.
QString ErrorReports::textFor(const VStatus &status, int kind)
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
            return lockedFileText();
        if (kind == 4 || kind == 5)
            return lockedFolderText();
        return QStringLiteral("File/folder is locked: %1");
    default:
        return QString();
    }
}

void ErrorReports::report(const VStatus &status, const QString &nativePath, int kind)
{
    if (!isReportable(status))
        return;
    // The flag is set before the text check, so reported() can be true for a pass even when
    // nothing was announced.
    reported_ = true;
    const QString text = status.message().isEmpty() ? textFor(status, kind) : status.message();
    if (text.isEmpty())
        return;
    announce(nativePath, text);
}

void ErrorReports::announce(const QString &nativePath, const QString &text)
{
    // The same text for the same path is suppressed. A different text replaces the stored one and
    // is sent.
    const auto known = texts_.constFind(nativePath);
    if (known != texts_.constEnd() && *known == text)
        return;
    texts_[nativePath] = text;
    notifier_.notify(SyncEventCode::ErrorText, nativePath, text);
}

void ErrorReports::clear(const QString &nativePath)
{
    // Forgetting the path lets an identical later error be announced again.
    texts_.remove(nativePath);
}

bool ErrorReports::isReportable(const VStatus &status)
{
    switch (status.code()) {
    case VStatus::Ok:
    case VStatus::NetworkError:
    case VStatus::ServerOverload:
    case VStatus::Aborted:
    case VStatus::ListingChanged:
    case VStatus::Reserved29:
        return false;
    default:
        return true;
    }
}

QString ErrorReports::lockedFileText()
{
    return QStringLiteral("You are using a file whose content has been modified by another "
                          "user. The file needs to be closed (%1)");
}

QString ErrorReports::lockedFolderText()
{
    return QStringLiteral("You are using a folder which has been modified by another user. "
                          "Files open in the folder need to be closed (%1)");
}

QString ErrorReports::conflictCopyFailedText(bool isFolder, const QString &reason)
{
    const QString kind = isFolder ? QStringLiteral("folder") : QStringLiteral("file");
    // arg fills only the first literal's %1, and reason is appended afterwards. So with a folder
    // and the reason "Access denied", the result ends "conflict copy: Access denied (%1)", with
    // any % in the reason left untouched.
    return QStringLiteral("The %1 could not be renamed to keep your version as a conflict copy: ")
               .arg(kind) +
           reason + QStringLiteral(" (%1)");
}
