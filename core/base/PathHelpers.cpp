#include "core/base/PathHelpers.h"

#include <QDir>

std::wstring toNativeWPath(const QString &path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

std::wstring toLongWPath(const QString &path)
{
    return toNativeWPath(path);
}

QString fromNativeWPath(const std::wstring &path)
{
    return QDir::fromNativeSeparators(QString::fromStdWString(path));
}

std::wstring toStdWString(const QString &text)
{
    return text.toStdWString();
}

QString fromStdWString(const std::wstring &text)
{
    return QString::fromStdWString(text);
}

std::string toUtf8StdString(const QString &text)
{
    return text.toStdString();
}

QString fromUtf8StdString(const std::string &bytes)
{
    return QString::fromStdString(bytes);
}

QString fromUtf8Bytes(const QByteArray &bytes)
{
    return QString::fromUtf8(bytes);
}

namespace {
// The first count code units, one fewer when that would split a surrogate pair.
QString leftWhole(const QString &text, qsizetype count)
{
    if (count <= 0)
        return QString();
    if (count < text.size() && text.at(count - 1).isHighSurrogate())
        --count;
    return text.left(count);
}
} // namespace

QString elideText(const QString &text, qsizetype n)
{
    if (text.size() <= n)
        return text;
    if (n < 4)
        return leftWhole(text, n);
    return leftWhole(text, n - 3) + QStringLiteral("...");
}
