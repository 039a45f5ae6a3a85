#include "core/base/LogRedaction.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <functional>

namespace LogRedaction {
namespace {

// Field, element and header names whose values are secrets.
const QSet<QString> &secretNames()
{
    static const QSet<QString> names{
        QStringLiteral("password"),
        QStringLiteral("auth_key"),
        QStringLiteral("key"),
        QStringLiteral("auth_token"),
        QStringLiteral("policy"),
        QStringLiteral("signature"),
        QStringLiteral("sig"),
        QStringLiteral("s3accesskey"),
        QStringLiteral("authorization"),
        QStringLiteral("proxy-authorization"),
        QStringLiteral("cookie"),
        QStringLiteral("set-cookie"),
        QStringLiteral("awsaccesskeyid"),
        QStringLiteral("x-amz-signature"),
        QStringLiteral("x-amz-credential"),
        QStringLiteral("x-amz-security-token"),
    };
    return names;
}

// Query items whose presence makes an address pre-signed: such an address is
// a credential as a whole, so its query string is hidden entirely.
const QSet<QString> &presignedItemNames()
{
    static const QSet<QString> names{
        QStringLiteral("signature"),       QStringLiteral("sig"),
        QStringLiteral("awsaccesskeyid"),  QStringLiteral("expires"),
        QStringLiteral("x-amz-signature"), QStringLiteral("x-amz-credential"),
        QStringLiteral("x-amz-expires"),   QStringLiteral("x-amz-security-token"),
        QStringLiteral("policy"),
    };
    return names;
}

QString alternationOfSecretNames()
{
    QStringList escaped;
    for (const QString &name : secretNames())
        escaped << QRegularExpression::escape(name);
    // Longest first, so that "set-cookie" wins over "cookie".
    std::sort(escaped.begin(), escaped.end(),
              [](const QString &a, const QString &b) { return a.size() > b.size(); });
    return escaped.join(QLatin1Char('|'));
}

QRegularExpression compiled(const QString &pattern, QRegularExpression::PatternOptions extra = {})
{
    QRegularExpression re(pattern, QRegularExpression::CaseInsensitiveOption |
                                       QRegularExpression::UseUnicodePropertiesOption | extra);
    re.optimize();
    return re;
}

const QRegularExpression &urlPattern()
{
    static const QRegularExpression re =
        // Starts only where a scheme can start, so that a long word is not
        // rescanned from each of its letters.
        compiled(QStringLiteral("(?<![a-z0-9+.\\-])[a-z][a-z0-9+.\\-]*://[^\\s\"'<>]+"));
    return re;
}

const QRegularExpression &xmlElementPattern()
{
    // <password>..</password>, also with a namespace prefix or attributes.
    static const QRegularExpression re =
        compiled(QStringLiteral("<((?:[\\w.\\-]+:)?(?:%1))(\\s[^>]*)?>(.*?)</\\1\\s*>")
                     .arg(alternationOfSecretNames()),
                 QRegularExpression::DotMatchesEverythingOption);
    return re;
}

const QRegularExpression &jsonMemberPattern()
{
    static const QRegularExpression re =
        compiled(QStringLiteral("(\"(?:%1)\"\\s*:\\s*)\"(?:[^\"\\\\]|\\\\.)*\"")
                     .arg(alternationOfSecretNames()));
    return re;
}

const QRegularExpression &headerPattern()
{
    // "Name: value" up to the end of the line; the header names are found
    // anywhere in a line, since trace lines quote them after a prefix.
    static const QRegularExpression re =
        compiled(QStringLiteral("(?<![\\w\\-])((?:%1)[ \\t]*:)[ \\t]*(?!//)([^\\r\\n]*)")
                     .arg(alternationOfSecretNames()));
    return re;
}

const QRegularExpression &formFieldPattern()
{
    // name=value, where the name may carry bracketed (or percent-encoded
    // bracketed) parts; a value ends at '&', white space or markup, unless
    // it is quoted.
    static const QRegularExpression re = compiled(QStringLiteral(
        "(?<![\\w\\[\\]%.\\-])([\\w.\\-]*(?:(?:\\[|%5B)[\\w.\\-]*(?:\\]|%5D))*)(\\s*=\\s*)"
        "(\"[^\"]*\"|'[^']*'|[^&\\s<>]*)"));
    return re;
}

const QRegularExpression &userInfoPattern()
{
    static const QRegularExpression re =
        compiled(QStringLiteral("^([a-z][a-z0-9+.\\-]*://[^/@:\\s]*:)[^/@\\s]*@"));
    return re;
}

// Replaces every match of re in text by what replacement makes of it.
QString replaceMatches(const QString &text, const QRegularExpression &re,
                       const std::function<QString(const QRegularExpressionMatch &)> &replacement)
{
    QString result;
    qsizetype done = 0;
    auto it = re.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        if (match.capturedLength() == 0)
            continue;
        result += QStringView(text).mid(done, match.capturedStart() - done);
        result += replacement(match);
        done = match.capturedEnd();
    }
    if (done == 0)
        return text;
    result += QStringView(text).mid(done);
    return result;
}

// An item name of a query inside XML text may still carry its escaped '&'.
QString queryItemName(QStringView item)
{
    QStringView name = item.left(item.indexOf(QLatin1Char('=')));
    if (name.startsWith(u"amp;", Qt::CaseInsensitive))
        name = name.mid(4);
    return QUrl::fromPercentEncoding(name.toUtf8()).toLower();
}

bool isPresigned(const QStringList &items)
{
    for (const QString &item : items) {
        if (presignedItemNames().contains(queryItemName(item)))
            return true;
    }
    return false;
}

QString redactQuery(const QString &query)
{
    QStringList items = query.split(QLatin1Char('&'));
    if (isPresigned(items))
        return QString::fromUtf16(Mask);
    for (QString &item : items) {
        const qsizetype eq = item.indexOf(QLatin1Char('='));
        if (eq >= 0 && isSecretName(queryItemName(item)))
            item = item.left(eq + 1) + QString::fromUtf16(Mask);
    }
    return items.join(QLatin1Char('&'));
}

QString redactXmlElements(const QString &text)
{
    return replaceMatches(text, xmlElementPattern(), [](const QRegularExpressionMatch &m) {
        return QStringLiteral("<%1%2>%3</%1>")
            .arg(m.captured(1), m.captured(2), QString::fromUtf16(Mask));
    });
}

QString redactJsonMembers(const QString &text)
{
    return replaceMatches(text, jsonMemberPattern(), [](const QRegularExpressionMatch &m) {
        return m.captured(1) + QLatin1Char('"') + QString::fromUtf16(Mask) + QLatin1Char('"');
    });
}

QString redactHeaderLines(const QString &text)
{
    return replaceMatches(text, headerPattern(), [](const QRegularExpressionMatch &m) {
        return m.captured(1) + QLatin1Char(' ') + QString::fromUtf16(Mask);
    });
}

QString redactFormFields(const QString &text)
{
    return replaceMatches(text, formFieldPattern(), [](const QRegularExpressionMatch &m) {
        const QString value = m.captured(3);
        // Already hidden (an address's query item): keep what follows it.
        if (!isSecretName(m.captured(1)) || value.startsWith(QString::fromUtf16(Mask)))
            return m.captured(0);
        const bool quoted = value.size() >= 2 && (value.front() == QLatin1Char('"') ||
                                                  value.front() == QLatin1Char('\''));
        const QString hidden = quoted ? value.front() + QString::fromUtf16(Mask) + value.back()
                                      : QString::fromUtf16(Mask);
        return m.captured(1) + m.captured(2) + hidden;
    });
}

} // namespace

bool isSecretName(const QString &name)
{
    QString plain = QUrl::fromPercentEncoding(name.trimmed().toUtf8()).toLower();
    if (plain.endsWith(QLatin1Char(']'))) {
        const qsizetype open = plain.lastIndexOf(QLatin1Char('['));
        if (open >= 0)
            plain = plain.mid(open + 1, plain.size() - open - 2);
    }
    return secretNames().contains(plain);
}

QString redactUrl(const QString &url)
{
    QString result = url;
    const QRegularExpressionMatch userInfo = userInfoPattern().match(result);
    if (userInfo.hasMatch()) {
        result = userInfo.captured(1) + QString::fromUtf16(Mask) + QLatin1Char('@') +
                 result.mid(userInfo.capturedEnd());
    }
    const qsizetype question = result.indexOf(QLatin1Char('?'));
    if (question < 0)
        return result;
    qsizetype hash = result.indexOf(QLatin1Char('#'), question);
    if (hash < 0)
        hash = result.size();
    const QString query = result.mid(question + 1, hash - question - 1);
    return result.left(question + 1) + redactQuery(query) + result.mid(hash);
}

QString redact(const QString &text)
{
    QString result = replaceMatches(text, urlPattern(), [](const QRegularExpressionMatch &m) {
        return redactUrl(m.captured(0));
    });
    result = redactXmlElements(result);
    result = redactJsonMembers(result);
    result = redactHeaderLines(result);
    return redactFormFields(result);
}

QString redactHeader(const QString &name, const QString &value)
{
    const QString hidden = isSecretName(name) ? QString::fromUtf16(Mask) : redact(value);
    return name + QStringLiteral(": ") + hidden;
}

} // namespace LogRedaction
