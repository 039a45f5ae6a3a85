#include "core/model/NameKey.h"

namespace {
bool isAscii(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}
} // namespace

QString nameKey(const QString &name)
{
    // ASCII is its own normal form KC, and its case folding is lower case:
    // most names take this shorter road.
    if (isAscii(name))
        return name.toLower();
    return name.normalized(QString::NormalizationForm_KC).toCaseFolded();
}

bool namesEqual(const QString &a, const QString &b)
{
    return a == b || nameKey(a) == nameKey(b);
}
