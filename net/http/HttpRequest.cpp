/*
 * Requests are built by chaining setters that each replace one field and return the same object,
 * and are turned into one log line with their secrets hidden; pairsToMap turns an ordered pair
 * list into the map the setters take.
 */
#include "net/http/HttpRequest.h"

#include "core/base/LogRedaction.h"
#include "core/base/PathHelpers.h"

#include <QByteArray>

namespace {
constexpr qsizetype LoggedTextLimit = 1024;

// Never the user's password: only the user name part of "user:password".
QString hiddenAuth(const QString &auth)
{
    // For "user:pw" the result is "user:" followed by the mask; with no colon the whole value is
    // masked, since it cannot be told apart from a password.
    const qsizetype colon = auth.indexOf(QLatin1Char(':'));
    return colon < 0 ? QStringView(LogRedaction::Mask).toString()
                     : auth.left(colon + 1) + QStringView(LogRedaction::Mask).toString();
}

QString fieldText(const QString &key, const QString &value)
{
    // The match is case-sensitive, so a key such as "Password" falls through to the secret-name
    // check below.
    if (key.contains(QStringLiteral("password")))
        return key + QStringLiteral("=<removed>, ");
    // A value under a secret name is never shown, not even redacted; other values are redacted
    // first and then cut to LoggedTextLimit.
    const QString shown = LogRedaction::isSecretName(key)
                              ? QStringView(LogRedaction::Mask).toString()
                              : LogRedaction::redact(value);
    return key + QStringLiteral("=\"") + elideText(shown, LoggedTextLimit) + QStringLiteral("\", ");
}
} // namespace

HttpRequest::HttpRequest(int requestMethod, const QUrl &requestUrl)
    : method(requestMethod)
    , url(requestUrl)
{}

HttpRequest &HttpRequest::setFields(const QMap<QString, QString> &values)
{
    fields = values;
    return *this;
}

HttpRequest &HttpRequest::setHeaders(const QMap<QString, QString> &values)
{
    headers = values;
    return *this;
}

HttpRequest &HttpRequest::setCookies(const QString &text)
{
    cookies = text;
    return *this;
}

HttpRequest &HttpRequest::setData(const QByteArray &bytes)
{
    data = bytes;
    return *this;
}

HttpRequest &HttpRequest::setUploadDevice(QIODevice *device)
{
    uploadDevice = device;
    return *this;
}

HttpRequest &HttpRequest::setFileFields(const QMap<QString, FileField> &parts)
{
    fileFields = parts;
    return *this;
}

// Only the mode changes here; an answer device set earlier stays in answerDevice.
HttpRequest &HttpRequest::setAnswerToBuffer()
{
    answerMode = AnswerMode::ToMemory;
    return *this;
}

// Choosing a device also switches the mode, so calling this after setAnswerToBuffer wins over it.
HttpRequest &HttpRequest::setAnswerDevice(QIODevice *device)
{
    answerMode = AnswerMode::ToDevice;
    answerDevice = device;
    return *this;
}

HttpRequest &HttpRequest::setProgressCallback(ProgressCallback callback, void *userData)
{
    progressCallback = callback;
    progressUserData = userData;
    return *this;
}

HttpRequest &HttpRequest::disableAcceptEncoding()
{
    acceptEncoding = false;
    return *this;
}

HttpRequest &HttpRequest::disableRedirects()
{
    followRedirects = false;
    return *this;
}

QString HttpRequest::toString() const
{
    // The method is logged as its number, for example 1 for Post.
    QString text = QStringLiteral("<HttpRequest method=") + QString::number(method);
    text += QStringLiteral(", url=\"") + LogRedaction::redactUrl(url.toString()) + QLatin1Char('"');
    if (!auth.isEmpty())
        text += QStringLiteral(", auth=") + hiddenAuth(auth);
    if (!data.isEmpty()) {
        // The closing quote is cut away with a long body, the opening one stays.
        text += QStringLiteral(", data=\"") +
                elideText(LogRedaction::redact(QString::fromUtf8(data)) + QLatin1Char('"'),
                          LoggedTextLimit);
    }
    if (!fields.isEmpty()) {
        text += QStringLiteral(", fields={");
        for (auto it = fields.cbegin(); it != fields.cend(); ++it)
            text += fieldText(it.key(), it.value());
        text += QLatin1Char('}');
    }
    // Cookies appear only as a Qt checksum of their Latin-1 bytes, so two lines can be compared
    // without the cookie text.
    if (!cookies.isEmpty()) {
        const QByteArray latin1 = cookies.toLatin1();
        text += QStringLiteral(", cookie:") + QString::number(qChecksum(latin1));
    }
    if (!fileFields.isEmpty()) {
        text += QStringLiteral(", filefields={");
        for (auto it = fileFields.cbegin(); it != fileFields.cend(); ++it) {
            // File parts show their local path and sent name as they are, with no redaction.
            text += it.key() + QStringLiteral("=\"") + it.value().path + QStringLiteral("\" (as ") +
                    it.value().filename + QStringLiteral("), ");
        }
        text += QLatin1Char('}');
    }
    return text + QLatin1Char('>');
}

QMap<QString, QString> pairsToMap(const QList<QPair<QString, QString>> &pairs)
{
    QMap<QString, QString> map;
    // A name that occurs twice keeps the value of its last pair, since insert replaces.
    for (const auto &[name, value] : pairs)
        map.insert(name, value);
    return map;
}
