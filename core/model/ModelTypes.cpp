/*
 * Converts parent types to and from their text names, and appends one character to a string.
 */
#include "core/model/ModelTypes.h"

#include "core/model/NameKey.h"

QString parentTypeToString(int type)
{
    switch (type) {
    case ParentType::Folder:
        return QStringLiteral("Folder");
    case ParentType::Room:
        return QStringLiteral("Room");
    default:
        return QString();
    }
}

int parentTypeFromString(const QString &text)
{
    // Matching goes through name keys, so "FOLDER" also gives Folder; any unmatched text gives
    // None.
    if (namesEqual(text, QStringLiteral("Folder")))
        return ParentType::Folder;
    if (namesEqual(text, QStringLiteral("Room")))
        return ParentType::Room;
    return ParentType::None;
}

QString appendChar(const QString &text, char c)
{
    return text + QLatin1Char(c);
}
