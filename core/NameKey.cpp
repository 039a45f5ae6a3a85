#include "core/NameKey.h"

QString nameKey(const QString &name)
{
    return name.normalized(QString::NormalizationForm_KC).toCaseFolded();
}

bool namesEqual(const QString &a, const QString &b)
{
    return a == b || nameKey(a) == nameKey(b);
}
