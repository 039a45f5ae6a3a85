#pragma once

#include <QString>

// Makes the program start with the user's desktop session: the XDG autostart
// entry "<entry name>.desktop" in the user's autostart folder. An entry
// that says Hidden=true counts as disabled.
class StartupEntry
{
public:
    StartupEntry(const QString &programPath, const QString &entryName);

    // Writes the entry (atomically); false when it could not be written or
    // the program path cannot be put on an Exec line.
    bool enable();
    // Removes the entry; true when no entry is left.
    bool disable();
    bool isEnabled() const;

    QString entryPath() const;

private:
    QString programPath_;
    QString entryName_;
};
