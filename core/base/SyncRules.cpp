#include "core/base/SyncRules.h"

namespace SyncRules {
const QRegularExpression &conflictCopyPattern()
{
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
} // namespace SyncRules
