#include "core/base/LogRedaction.h"
#include "tests/fuzz/FuzzTargets.h"

#include <QByteArrayView>
#include <QList>

#include <array>
#include <functional>

// The rule checked: no value of a secret-named field, header, element,
// JSON member, address password, bearer token or form part ever reaches the
// log, also when the field is percent-encoded once or twice (an element: or
// written with XML references, once or twice), whatever text surrounds it and
// wherever the line is cut. The input chooses the shape, the name, the
// encoding depth and the text around; the secret is made of the input's
// characters with a marker between each two, so that any two adjacent
// characters of it that survive show the marker.
namespace FuzzTargets {
namespace {

constexpr QChar Marker = u'\u00A7';
const QString MarkerForms[] = {QStringLiteral("\u00A7"), QStringLiteral("%C2%A7"),
                               QStringLiteral("%25C2%25A7")};

const char *const FieldNames[] = {
    "password",
    "passwd",
    "token",
    "new_password",
    "access_token",
    "user[password]",
    "user%5Bpassword%5D",
    "X-Amz-Signature",
    "Authorization",
    "Cookie",
    "Set-Cookie",
    "key",
    "sig",
    "auth_key",
    "AWSAccessKeyId",
    "accessToken",
    "Proxy-Authorization",
    "client_secret",
    "x-amz-security-token",
    "Policy",
    "s3accesskey",
    "header[Authorization]",
    "fb_token",
    "X-Amz-Credential",
    "ticket",
    "X-Corvane-Ticket",
    "sid",
    "connect.sid",
    "sessionid",
    "session_id",
    "PHPSESSID",
    "JSESSIONID",
    "ASP.NET_SessionId",
    "authtoken",
    "accesstoken",
    "apikey",
    "pwd",
    "pass",
    "otp",
    "_corvane_session",
};

const char *const ElementNames[] = {
    "password",      "token",
    "key",           "sig",
    "Policy",        "Authorization",
    "access_token",  "AWSAccessKeyId",
    "new_password",  "x-amz-security-token",
    "ns:auth_token", "Key",
    "ticket",        "PHPSESSID",
    "otp",           "apikey",
    "StringToSign",  "StringToSignBytes",
    "ArgumentValue", "CanonicalRequest",
};

// Characters that may stand before a name without joining it.
const char Boundaries[] = " &\n?;,(\"'<>/=:{}|\t*!";

enum class Shape
{
    FormField,   // name=value, up to '&' or the line's end
    HeaderLine,  // name: value, up to the line's end
    QuotedValue, // name="value" or name='value'
    JsonMember,  // "name": "value"
    Element,     // <name>value</name>, or left open
    CdataElement,
    UserInfo, // scheme://user:password@host
    // <input name="password" value="..."> and <param ...>, either order
    NameValueAttributes,
    CookieJarLine,     // domain, flag, path, secure, expiry, name, value; tabs
    EscapedJsonMember, // a JSON member whose name holds backslash-u escapes
    PathToken,         // scheme://host/.../sign_in/TOKEN
    BearerToken,       // Bearer TOKEN, Bearer: "TOKEN", Signature VALUE, in free text
    MultipartPart,     // a form part whose Content-Disposition names the secret
    // <name>value</name> with its markup as XML references, once or twice
    ReferencedElement,
    Count
};

QString withoutMarkers(QString text)
{
    text.remove(Marker);
    for (bool changed = true; changed;) {
        changed = false;
        for (const QString &form : MarkerForms) {
            const qsizetype before = text.size();
            text.remove(form, Qt::CaseInsensitive);
            changed = changed || text.size() != before;
        }
    }
    return text;
}

QString secretFrom(const QString &seed, const std::function<bool(QChar)> &allowed)
{
    QString secret(Marker);
    for (const QChar c : seed) {
        if (allowed(c) && c != Marker && !c.isSurrogate()) {
            secret += c;
            secret += Marker;
        }
    }
    return secret;
}

QString percentEncoded(const QString &text)
{
    return QString::fromLatin1(text.toUtf8().toPercentEncoding());
}

bool notIn(QChar c, QStringView excluded)
{
    return !excluded.contains(c);
}

struct Case
{
    QString core;    // the field itself
    QString closing; // what ends it (part of the encoded field)
    QString after;   // what may follow, unencoded
};

Case build(Shape shape, const QString &name, const QString &seed, quint8 variant)
{
    switch (shape) {
    case Shape::FormField: {
        const QString secret = secretFrom(seed, [](QChar c) { return notIn(c, u"&\r\n"); });
        const QString blanks = (variant & 1) ? QStringLiteral(" ") : QString();
        static const QString ends[] = {QStringLiteral("&"), QStringLiteral("\n"),
                                       QStringLiteral("\r\n"), QString()};
        return {name + blanks + QLatin1Char('=') + blanks + secret, QString(),
                ends[(variant >> 1) % 4]};
    }
    case Shape::HeaderLine: {
        const QString secret = secretFrom(seed, [](QChar c) { return notIn(c, u"\r\n"); });
        return {name + QStringLiteral(": ") + secret, QString(),
                (variant & 1) ? QStringLiteral("\r\n") : QStringLiteral("\n")};
    }
    case Shape::QuotedValue:
    case Shape::JsonMember: {
        const QChar quote = (variant & 1) ? u'\'' : u'"';
        const QString secret =
            secretFrom(seed, [quote](QChar c) { return c != quote && c != u'\\'; });
        const QString blanks = (variant & 2) ? QStringLiteral(" ") : QString();
        const QString field = shape == Shape::JsonMember
                                  ? quote + name + quote + blanks + QLatin1Char(':') + blanks
                                  : name + blanks + QLatin1Char('=') + blanks;
        return {field + quote + secret + quote, QString(), QString()};
    }
    case Shape::Element:
    case Shape::CdataElement: {
        const bool cdata = shape == Shape::CdataElement;
        QString secret = secretFrom(seed, [cdata](QChar c) { return cdata || c != u'<'; });
        if (cdata) {
            while (secret.contains(QStringLiteral("]]>")))
                secret.remove(QStringLiteral("]]>"));
            secret = QStringLiteral("<![CDATA[") + secret + QStringLiteral("]]>");
        }
        const QString attributes = (variant & 1) ? QStringLiteral(" a=\"1\" b='/>'") : QString();
        const QString nesting = (variant & 2) ? QStringLiteral("<%1>x</%1>").arg(name) : QString();
        const QString end = (variant & 4) ? QString() : QStringLiteral("</%1>").arg(name.toUpper());
        return {QStringLiteral("<%1%2>").arg(name, attributes) + nesting + secret, end, QString()};
    }
    case Shape::UserInfo: {
        const QString secret =
            secretFrom(seed, [](QChar c) { return !c.isSpace() && notIn(c, u"\"'<>`?#"); });
        static const QString schemes[] = {QStringLiteral("https"), QStringLiteral("http"),
                                          QStringLiteral("cova+https"), QStringLiteral("socks5")};
        return {schemes[variant % 4] + QStringLiteral("://u:") + secret +
                    QStringLiteral("@h.example/p?x=1"),
                QString(), QString()};
    }
    case Shape::NameValueAttributes: {
        const QChar quote = (variant & 1) ? u'\'' : u'"';
        // A value holding '<' or a line end would hide where its tag began.
        const QString secret =
            secretFrom(seed, [quote](QChar c) { return c != quote && notIn(c, u"<\r\n"); });
        const QString nameAttribute = QStringLiteral("name=") + quote + name + quote;
        const QString valueAttribute = QStringLiteral("value=") + quote + secret + quote;
        const QString tag =
            (variant & 2) ? QStringLiteral("input type=\"hidden\"") : QStringLiteral("param");
        const QString attributes = (variant & 4) ? nameAttribute + u' ' + valueAttribute
                                                 : valueAttribute + u' ' + nameAttribute;
        const QString end = (variant & 8) ? QStringLiteral("/>") : QStringLiteral(">");
        return {u'<' + tag + u' ' + attributes + end, QString(), QString()};
    }
    case Shape::CookieJarLine: {
        const QString secret = secretFrom(seed, [](QChar c) { return notIn(c, u"\r\n"); });
        const QString domain =
            (variant & 1) ? QStringLiteral("#HttpOnly_.h.example") : QStringLiteral(".h.example");
        return {domain + QStringLiteral("\tTRUE\t/\tFALSE\t0\t") + name + u'\t' + secret, QString(),
                (variant & 2) ? QStringLiteral("\r\n") : QStringLiteral("\n")};
    }
    case Shape::EscapedJsonMember: {
        const QString secret = secretFrom(seed, [](QChar c) { return notIn(c, u"\"\\"); });
        // Some of the name's characters, chosen by the variant, as escapes.
        QString escaped;
        for (qsizetype i = 0; i < name.size(); ++i) {
            if ((variant >> (i % 8)) & 1)
                escaped += QStringLiteral("\\u%1").arg(name[i].unicode(), 4, 16, QLatin1Char('0'));
            else
                escaped += name[i];
        }
        return {u'"' + escaped + QStringLiteral("\": \"") + secret + u'"', QString(), QString()};
    }
    case Shape::PathToken: {
        const QString secret =
            secretFrom(seed, [](QChar c) { return !c.isSpace() && notIn(c, u"\"'<>`?#/"); });
        static const QString paths[] = {
            QStringLiteral("https://h.example/corvane/website/sign_in/"),
            QStringLiteral("cova+https://h.example:8443/corvane/api/"
                           "pseudo_downloads/")};
        static const QString tails[] = {QString(), QStringLiteral("/destination/services"),
                                        QStringLiteral("?v=post&b=x"), QStringLiteral("#f")};
        return {paths[variant % 2] + secret + tails[(variant >> 1) % 4], QString(), QString()};
    }
    case Shape::BearerToken: {
        // Quoted, the token may hold white space; the last word is an S3
        // message's, whose value is hidden when it looks like a signature.
        const bool quoted = variant & 0x40;
        const QString secret =
            quoted ? secretFrom(seed, [](QChar c) { return notIn(c, u"\"\\"); })
                   : secretFrom(seed, [](QChar c) { return !c.isSpace() && notIn(c, u"\"'<"); });
        static const QString words[] = {
            QStringLiteral("Bearer "),  QStringLiteral("bearer\t"),   QStringLiteral("BEARER  "),
            QStringLiteral("Bearer "),  QStringLiteral("Bearer:"),    QStringLiteral("bearer = "),
            QStringLiteral("Bearer: "), QStringLiteral("Signature "),
        };
        static const QString tails[] = {QString(), QStringLiteral(" done"), QStringLiteral("\"}"),
                                        QStringLiteral("</auth>")};
        const QString &word = words[variant % 8];
        const QString value =
            word.startsWith(u'S') ? secret + QStringLiteral("0123456789abcdef") : secret;
        return {word + (quoted ? QLatin1Char('"') + value + QLatin1Char('"') : value), QString(),
                tails[(variant >> 1) % 4]};
    }
    case Shape::MultipartPart: {
        const QString secret = secretFrom(seed, [](QChar c) { return notIn(c, u"\r\n"); });
        const QString eol = (variant & 1) ? QStringLiteral("\r\n") : QStringLiteral("\n");
        const QString type =
            (variant & 2) ? QStringLiteral("Content-Type: text/plain") + eol : QString();
        const QString disposition = (variant & 4) ? QStringLiteral("content-disposition: ")
                                                  : QStringLiteral("Content-Disposition: ");
        const QString end = (variant & 8) ? QString() : eol + QStringLiteral("--XyZ--");
        return {QStringLiteral("--XyZ") + eol + disposition + QStringLiteral("form-data; name=\"") +
                    name + QStringLiteral("\"") + eol + type + eol + secret,
                end, QString()};
    }
    case Shape::ReferencedElement: {
        const QString secret = secretFrom(seed, [](QChar c) { return notIn(c, u"<&"); });
        const QString amp = (variant & 1) ? QStringLiteral("&amp;") : QStringLiteral("&");
        const QString end = (variant & 2) ? QString()
                                          : amp + QStringLiteral("lt;/%1").arg(name.toUpper()) +
                                                amp + QStringLiteral("gt;");
        return {amp + QStringLiteral("lt;%1").arg(name) + amp + QStringLiteral("gt;") + secret, end,
                QString()};
    }
    case Shape::Count:
        break;
    }
    return {};
}

std::string checkHidden(const QString &input, const QString &logged, const char *what)
{
    for (const QString &form : MarkerForms) {
        if (logged.contains(form, Qt::CaseInsensitive))
            return std::string("a secret reached the log ") + what + ": " + input.toStdString() +
                   " -> " + logged.toStdString();
    }
    return {};
}

QList<QByteArrayView> parts(QByteArrayView data)
{
    QList<QByteArrayView> result;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= data.size(); ++i) {
        if (i == data.size() || data[i] == '\xFF') {
            result << data.sliced(start, i - start);
            start = i + 1;
        }
    }
    while (result.size() < 3)
        result << QByteArrayView();
    return result;
}

} // namespace

std::string redaction(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView all(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    // Whatever the input, redaction ends and hides what it should.
    LogRedaction::redact(QString::fromUtf8(all));
    if (size < 4)
        return {};
    const quint8 shapeByte = data[0];
    const quint8 nameByte = data[1];
    const quint8 variant = data[2];
    const quint8 cutByte = data[3];
    const QList<QByteArrayView> rest = parts(all.sliced(4));

    const auto shape = static_cast<Shape>(shapeByte % static_cast<int>(Shape::Count));
    const bool elementShape = shape == Shape::Element || shape == Shape::CdataElement ||
                              shape == Shape::ReferencedElement;
    const QString name =
        QString::fromLatin1(elementShape ? ElementNames[nameByte % std::size(ElementNames)]
                                         : FieldNames[nameByte % std::size(FieldNames)]);
    const Case c = build(shape, name, QString::fromUtf8(rest[1]), variant);
    // References are a reading of their own, not one of the percent-decoded ones.
    const int level =
        shape == Shape::ReferencedElement ? 0 : (shapeByte / static_cast<int>(Shape::Count)) % 3;
    QString field = c.core + c.closing;
    for (int i = 0; i < level; ++i)
        field = percentEncoded(field);
    const QString opening = level > 0 ? QStringLiteral("x?q=") : QString();
    const QChar boundary = QLatin1Char(Boundaries[(variant >> 3) % (sizeof(Boundaries) - 1)]);
    const QString input = withoutMarkers(QString::fromUtf8(rest[0])) + boundary + opening + field +
                          c.after + withoutMarkers(QString::fromUtf8(rest[2]));

    std::string fault = checkHidden(input, LogRedaction::redact(input), "");
    if (fault.empty()) {
        const qsizetype limit = 4 + cutByte * 4;
        fault = checkHidden(input, LogRedaction::redactAndCut(input, limit), "after a cut");
    }
    if (fault.empty() && shape == Shape::HeaderLine) {
        fault = checkHidden(input, LogRedaction::redactHeader(name, input), "as a header value");
    }
    return fault;
}

} // namespace FuzzTargets
