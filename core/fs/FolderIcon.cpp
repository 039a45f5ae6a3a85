#include "core/fs/FolderIcon.h"
#include "core/base/VPath.h"

#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringList>

namespace {

const QString Group = QStringLiteral("[Desktop Entry]");
const QString FileName = QStringLiteral(".directory");

QString escapedValue(QString value)
{
    return value.replace(u'\\', QLatin1String("\\\\"))
        .replace(u'\n', QLatin1String("\\n"))
        .replace(u'\r', QLatin1String("\\r"));
}

// The file's lines with Icon= set in its [Desktop Entry] group; everything
// else a file manager keeps there is left as it was.
QStringList withIcon(QStringList lines, const QString &iconLine)
{
    const qsizetype group = lines.indexOf(Group);
    if (group < 0) {
        if (!lines.isEmpty())
            lines.prepend(QString());
        lines.prepend(iconLine);
        lines.prepend(Group);
        return lines;
    }
    qsizetype end = group + 1;
    while (end < lines.size() && !lines[end].startsWith(u'['))
        ++end;
    for (qsizetype i = group + 1; i < end; ++i) {
        if (lines[i].startsWith(QLatin1String("Icon="))) {
            lines[i] = iconLine;
            return lines;
        }
    }
    lines.insert(group + 1, iconLine);
    return lines;
}

} // namespace

void setFolderIcon(const QString &folder, const QString &iconPath)
{
    const QString path = VPath::join(folder, FileName);
    QStringList lines;
    QFile existing(path);
    if (existing.open(QIODevice::ReadOnly))
        lines = QString::fromUtf8(existing.readAll()).split(u'\n');
    existing.close();
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();

    lines = withIcon(lines, QStringLiteral("Icon=") + escapedValue(iconPath));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write((lines.join(u'\n') + u'\n').toUtf8());
    file.commit();
}

// QSaveFile writes beside its target under the target's name and six
// random letters or digits.
bool isFolderIconTemporary(const QString &path)
{
    static const QRegularExpression pattern(
        QStringLiteral("(^|/)\\.directory\\.[A-Za-z0-9]{6}\\z"));
    return path.contains(pattern);
}
