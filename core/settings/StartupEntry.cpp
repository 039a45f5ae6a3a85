/*
 * Writes, removes and reads the user's XDG autostart entry for the program. enable() refuses an
 * empty program path and control characters in the path or the name, makes the autostart folder,
 * builds the entry text with the path quoted by execArgument and hands the bytes to
 * FileReplacement::replace with mode 0644. disable() deletes the file and counts a missing one as
 * success. isEnabled() treats an entry it cannot open as off, and otherwise looks only inside the
 * [Desktop Entry] group for Hidden=true.
 */
#include "core/settings/StartupEntry.h"

#include "core/base/VPath.h"
#include "core/fs/FileReplacement.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace {

// The Exec value quotes the path as one argument; inside the quotes '"',
// '`', '$' and '\' are escaped, then the entry format escapes '\' once more
// and '%' is doubled.
QString execArgument(const QString &path)
{
    // Worked case: a"b%c gets a backslash before the quote (a\"b%c), every backslash is then
    // doubled (a\\"b%c), then the percent sign is doubled (a\\"b%%c), and the whole is wrapped in
    // quotes.
    QString quoted;
    for (const QChar c : path) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
            c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    // Doubling must come after the first pass so that the added backslashes and the path's own
    // ones are both doubled once more.
    quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    quoted.replace(QLatin1Char('%'), QLatin1String("%%"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

bool hasControlCharacter(const QString &text)
{
    for (const QChar c : text) {
        // A newline or another control character in the name or the path would split a Name= or
        // Exec= value and start a line of its own in the entry.
        if (c.category() == QChar::Other_Control)
            return true;
    }
    return false;
}

bool isHiddenLine(const QByteArray &line)
{
    const qsizetype eq = line.indexOf('=');
    // eq > 0 requires a key before '='. Spaces around the key and the value are ignored, so
    // "Hidden = true" counts, but the comparison is exact bytes, so "Hidden=True" does not.
    return eq > 0 && line.left(eq).trimmed() == "Hidden" && line.mid(eq + 1).trimmed() == "true";
}

} // namespace

StartupEntry::StartupEntry(const QString &programPath, const QString &entryName)
    : programPath_(programPath)
    , entryName_(entryName)
{}

QString StartupEntry::entryPath() const
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/") + entryName_ + QStringLiteral(".desktop");
}

bool StartupEntry::enable()
{
    if (programPath_.isEmpty() || hasControlCharacter(programPath_) ||
        hasControlCharacter(entryName_))
        return false;
    // On a fresh account the autostart folder may not exist yet.
    if (!VPath::mkpath(VPath::dirName(entryPath())))
        return false;
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=%1\n"
                                        "Exec=%2\n"
                                        "Terminal=false\n"
                                        "X-GNOME-Autostart-enabled=true\n")
                             .arg(entryName_, execArgument(programPath_));
    return FileReplacement::replace(entryPath(), text.toUtf8(), 0644);
}

bool StartupEntry::disable()
{
    QFile file(entryPath());
    if (!file.exists())
        return true;
    return file.remove();
}

bool StartupEntry::isEnabled() const
{
    QFile file(entryPath());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Lines before the first group header are ignored; any other group, such as an action group,
    // turns the check off until [Desktop Entry] comes back.
    bool inMainGroup = false;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line.startsWith('['))
            inMainGroup = line == "[Desktop Entry]";
        else if (inMainGroup && isHiddenLine(line))
            return false;
    }
    // No Hidden=true line in the main group means enabled, whatever other keys the entry carries.
    return true;
}
