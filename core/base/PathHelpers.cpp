/*
 * Thin conversions between QString and the standard string types, plus shortening helpers that
 * never split a UTF-16 surrogate pair, and an escaper that turns control characters into visible
 * sequences so a text stays on one log line.
 */
#include "core/base/PathHelpers.h"

#include <QDir>

#include <algorithm>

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
    // The check keeps at() inside the text. Example: leftWhole("a😀b", 2) finds a high surrogate at
    // index 1, drops to count 1 and gives "a".
    if (count < text.size() && text.at(count - 1).isHighSurrogate())
        --count;
    return text.left(count);
}
} // namespace

QString elideText(const QString &text, qsizetype n)
{
    if (text.size() <= n)
        return text;
    // Example: "abcdef" with n = 3 gives "abc"; n <= 0 gives an empty text through leftWhole.
    if (n < 4)
        return leftWhole(text, n);
    // Example: "abcdefgh" with n = 6 keeps "abc" and adds "...", six characters in all.
    return leftWhole(text, n - 3) + QStringLiteral("...");
}

QString leadingUtf8Bytes(const QString &text, qsizetype maxBytes)
{
    qsizetype bytes = 0;
    qsizetype at = 0;
    while (at < text.size()) {
        // A high surrogate not followed by a low one, such as one at the very end, is measured on
        // its own.
        const bool pair = text.at(at).isHighSurrogate() && at + 1 < text.size() &&
                          text.at(at + 1).isLowSurrogate();
        const qsizetype width = pair ? 2 : 1;
        // The UTF-8 size comes from converting this one character: 1 byte for "a", 2 for "é", 4
        // for a pair.
        const qsizetype widthBytes = text.mid(at, width).toUtf8().size();
        // Example: "aé😀" with maxBytes 3 takes "a" (1) and "é" (3), then stops because the pair
        // would make 7, giving "aé".
        if (bytes + widthBytes > maxBytes)
            break;
        bytes += widthBytes;
        at += width;
    }
    return text.left(at);
}

QString escapeControlCharacters(const QString &text)
{
    const auto isControl = [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; };
    // With nothing to escape the text is returned as it is.
    if (std::none_of(text.cbegin(), text.cend(), isControl))
        return text;
    QString escaped;
    escaped.reserve(text.size() + 8);
    for (const QChar c : text) {
        if (!isControl(c))
            escaped += c;
        else if (c == u'\n')
            escaped += QStringLiteral("\\n");
        else if (c == u'\r')
            escaped += QStringLiteral("\\r");
        else if (c == u'\t')
            escaped += QStringLiteral("\\t");
        else
            escaped += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
    }
    return escaped;
}
