/*
 * Builds each pattern once as a function-local static, composes staging names, and checks raw byte
 * names against the staging rule without a regular expression.
 */
#include "core/base/SyncRules.h"

#include "core/base/PathHelpers.h"

#include <algorithm>

namespace SyncRules {
const QRegularExpression &conflictCopyPattern()
{
    // Matches ".conflict 3" and ".conflict 3.txt" at the end of the path or before a '/', so items
    // inside a conflict-copy folder match too; the extension holds no '/' or '.'.
    static const QRegularExpression pattern(QStringLiteral("\\.conflict [0-9](\\.[^/.]*)?(/|\\z)"));
    return pattern;
}

const QRegularExpression &invalidNamePattern()
{
    static const QRegularExpression pattern(QStringLiteral("[:/<>\"?*|]"));
    return pattern;
}

const QRegularExpression &ignoredPathPattern()
{
    // "a/.git/x" matches through "/."; case is ignored, so a path ending in "THUMBS.DB" matches as
    // well.
    static const QRegularExpression pattern(QStringLiteral("/\\.|/__MACOSX(/|\\z)|Thumbs\\.db\\z"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

const QRegularExpression &stagingFilePattern()
{
    static const QRegularExpression pattern(
        QStringLiteral("(^|/)\\.[^/]*\\.corvane-[0-9a-z]+\\.part\\z"));
    return pattern;
}

QString stagingName(const QString &targetName, quint64 token)
{
    // Names are bytes on Linux; keep the staging name well under NAME_MAX
    // even for a target name that is at the limit, in any script.
    constexpr qsizetype NameStemBytes = 100;
    // Example: "report.pdf" with token 35 gives ".report.pdf.corvane-z.part", because base 36
    // writes 35 as "z".
    return QLatin1Char('.') + leadingUtf8Bytes(targetName, NameStemBytes) +
           QStringLiteral(".corvane-") + QString::number(token, 36) + QStringLiteral(".part");
}

bool isStagingFileName(QByteArrayView name)
{
    static constexpr QByteArrayView Suffix(".part");
    static constexpr QByteArrayView Marker(".corvane-");
    if (!name.startsWith('.') || !name.endsWith(Suffix))
        return false;
    const QByteArrayView stem = name.chopped(Suffix.size());
    const qsizetype marker = stem.lastIndexOf(Marker);
    // Index 0 is rejected: ".corvane-1.part" has no target name in front of its marker.
    if (marker < 1)
        return false;
    const QByteArrayView id = stem.sliced(marker + Marker.size());
    // The ID must be non-empty and made only of the digits and lowercase letters that
    // stagingName's base-36 token uses.
    return !id.isEmpty() && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z');
    });
}
} // namespace SyncRules
