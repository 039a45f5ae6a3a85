#pragma once

#include <QString>

// The extension's registration records. The approval is one for all users, in
// the system's configuration folder; the class records go there as well, or,
// in per-user mode, into the user's configuration folder. A user who may not
// write the approval cannot register at all.
class Registrar
{
public:
    static inline const QString ApplicationId =
        QStringLiteral("{C2A85F07-61DB-4E39-9A4C-0B73E6D2F815}");
    static inline const QString ClassName = QStringLiteral("CVMenu Class");
    static inline const QString HandlerName = QStringLiteral("CVMenu");
    static inline const QString ModuleName = QStringLiteral("Corvext");

    explicit Registrar(bool perUser);

    int registerServer() const;
    int unregisterServer() const;
    static bool isRegistered();

    // "$XDG_CONFIG_DIRS" (first entry, else /etc/xdg) and "$XDG_CONFIG_HOME"
    // (else ~/.config), each with the program's folder.
    static QString systemFolder();
    static QString userFolder();
    static QString approvalFile();
    QString classesFile() const;

private:
    static QString modulePath();
    bool writeApproval() const;
    bool writeClasses() const;
    bool removeClasses() const;

    bool perUser_;
};
