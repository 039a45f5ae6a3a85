/*
 * Writes, checks and removes the INI records that register the context-menu handler. Registration
 * writes an approval entry into the approval file in the system folder, then rebuilds the class
 * records in a classes file, which sits in the user folder in per-user mode and in the system
 * folder otherwise. If the approval cannot be written, no class record is touched. isRegistered
 * needs both the approval and a Directory handler record, which it accepts from either folder.
 * Folder paths come from the XDG variables, with fixed defaults.
 */
#include "shellext/Registrar.h"

#include "shellext/Corvext.h"

#include <QDir>
#include <QFile>
#include <QSettings>

#include <dlfcn.h>

namespace {
const QString ClassId = QStringLiteral(CORVEXT_CLSID_CVMENU);
const QString ApprovalGroup = QStringLiteral("Approved");
const QString ProgramFolder = QStringLiteral("corvane");

// The keys that registration rebuilds and unregistration removes whole.
QStringList ownedGroups()
{
    // Registration and removal both clear these groups whole, so a key left by an earlier
    // registration does not survive a rebuild.
    return {QStringLiteral("AppID/") + Registrar::ApplicationId, QStringLiteral("AppID/Corvext.so"),
            QStringLiteral("CLSID/") + ClassId,
            QStringLiteral("AllFiles/ShellEx/ContextMenuHandlers/") + Registrar::HandlerName,
            QStringLiteral("Directory/ShellEx/ContextMenuHandlers/") + Registrar::HandlerName};
}

bool synced(QSettings &settings)
{
    // QSettings buffers writes; syncing now lets status() report a failed write to the caller
    // instead of losing it when the object is destroyed.
    settings.sync();
    return settings.status() == QSettings::NoError;
}

// Creates the folder if it is missing; true only when the folder is writable and the file is
// either absent or writable itself.
bool folderWritable(const QString &file)
{
    const QString folder = QFileInfo(file).absolutePath();
    return QDir().mkpath(folder) && QFileInfo(folder).isWritable() &&
           (!QFile::exists(file) || QFileInfo(file).isWritable());
}

QString firstOf(const QString &list, const QString &fallback)
{
    // Only the first colon-separated entry counts: "/opt/xdg:/etc/xdg" gives "/opt/xdg", while an
    // empty variable or a leading colon gives the fallback.
    const QString first = list.section(QLatin1Char(':'), 0, 0);
    return first.isEmpty() ? fallback : first;
}
} // namespace

Registrar::Registrar(bool perUser)
    : perUser_(perUser)
{}

QString Registrar::systemFolder()
{
    return firstOf(qEnvironmentVariable("XDG_CONFIG_DIRS"), QStringLiteral("/etc/xdg")) + '/' +
           ProgramFolder;
}

QString Registrar::userFolder()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    // Unset and empty both fall back to ~/.config.
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + '/' + ProgramFolder;
}

QString Registrar::approvalFile()
{
    return systemFolder() + QStringLiteral("/shell-extensions-approved.ini");
}

QString Registrar::classesFile() const
{
    return (perUser_ ? userFolder() : systemFolder()) + QStringLiteral("/shell-classes.ini");
}

QString Registrar::modulePath()
{
    Dl_info info = {};
    // dladdr on one of this library's own functions yields the file the library was loaded from,
    // not the host's; an empty string is returned when the lookup fails.
    if (::dladdr(reinterpret_cast<void *>(&corvext_register_server), &info) == 0 || !info.dli_fname)
        return {};
    // dli_fname can be relative as given to the loader, so it is made absolute here.
    return QFileInfo(QFile::decodeName(info.dli_fname)).absoluteFilePath();
}

bool Registrar::writeApproval() const
{
    const QString file = approvalFile();
    if (!folderWritable(file))
        return false;
    QSettings settings(file, QSettings::IniFormat);
    // The value stored is the handler name, which isRegistered compares against.
    settings.setValue(ApprovalGroup + '/' + ClassId, HandlerName);
    return synced(settings);
}

bool Registrar::writeClasses() const
{
    const QString file = classesFile();
    if (!folderWritable(file))
        return false;
    QSettings settings(file, QSettings::IniFormat);
    for (const QString &group : ownedGroups())
        settings.remove(group);
    settings.setValue(QStringLiteral("AppID/%1/Default").arg(ApplicationId), ModuleName);
    settings.setValue(QStringLiteral("AppID/Corvext.so/AppID"), ApplicationId);
    settings.setValue(QStringLiteral("CLSID/%1/Default").arg(ClassId), ClassName);
    // Records where this module lives, as found by modulePath.
    settings.setValue(QStringLiteral("CLSID/%1/InprocServer32/Default").arg(ClassId), modulePath());
    settings.setValue(QStringLiteral("CLSID/%1/InprocServer32/ThreadingModel").arg(ClassId),
                      QStringLiteral("Apartment"));
    for (const QString &kind : {QStringLiteral("AllFiles"), QStringLiteral("Directory")})
        settings.setValue(
            QStringLiteral("%1/ShellEx/ContextMenuHandlers/%2/Default").arg(kind, HandlerName),
            ClassId);
    return synced(settings);
}

bool Registrar::removeClasses() const
{
    const QString file = classesFile();
    // A missing file has nothing to remove and counts as success.
    if (!QFile::exists(file))
        return true;
    QSettings settings(file, QSettings::IniFormat);
    for (const QString &group : ownedGroups())
        settings.remove(group);
    return synced(settings);
}

int Registrar::registerServer() const
{
    if (!writeApproval())
        return CORVEXT_E_ACCESSDENIED;
    return writeClasses() ? CORVEXT_S_OK : CORVEXT_E_ACCESSDENIED;
}

int Registrar::unregisterServer() const
{
    {
        const QString file = approvalFile();
        // The approval is removed only when the file exists and is writable, and its sync result
        // is not checked, so the outcome rests on the class removal alone.
        if (QFile::exists(file) && QFileInfo(file).isWritable()) {
            QSettings settings(file, QSettings::IniFormat);
            settings.remove(ApprovalGroup + '/' + ClassId);
            settings.sync();
        }
    }
    return removeClasses() ? CORVEXT_S_OK : CORVEXT_E_ACCESSDENIED;
}

bool Registrar::isRegistered()
{
    const QSettings approval(approvalFile(), QSettings::IniFormat);
    if (approval.value(ApprovalGroup + '/' + ClassId).toString() != HandlerName)
        return false;
    // Tries the per-user classes file first, then the system one; only the Directory handler key
    // is checked.
    for (const bool perUser : {true, false}) {
        const QSettings classes(Registrar(perUser).classesFile(), QSettings::IniFormat);
        if (classes
                .value(QStringLiteral("Directory/ShellEx/ContextMenuHandlers/%1/Default")
                           .arg(HandlerName))
                .toString() == ClassId)
            return true;
    }
    return false;
}
