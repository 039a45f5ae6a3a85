#pragma once

#include "net/http/FileField.h"

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QUrl>

class QIODevice;

// The request method; any other number makes the transfer fail.
namespace HttpMethod {
enum : int
{
    Get = 0,
    Post = 1,
    Put = 2,
    Delete = 3,
};
} // namespace HttpMethod

// Where the answer body goes.
namespace AnswerMode {
enum : int
{
    Discard = 0,  // read and dropped
    ToDevice = 1, // written to the request's answer device
    ToMemory = 2, // kept in HttpAnswer::body
};
} // namespace AnswerMode

// Called during a transfer with the byte counts as the transfer library
// reports them (0 while not yet known).
using ProgressCallback = void (*)(void *userData, double downloadTotal, double downloadNow,
                                  double uploadTotal, double uploadNow);

// One HTTP transfer as a value: what to send and how to receive. Maps are
// sent in ascending key order (Qt's QString order: capitals first).
class HttpRequest
{
public:
    HttpRequest(int requestMethod, const QUrl &requestUrl);

    HttpRequest &setFields(const QMap<QString, QString> &values);
    HttpRequest &setHeaders(const QMap<QString, QString> &values);
    HttpRequest &setCookies(const QString &text);
    HttpRequest &setData(const QByteArray &bytes);
    // The device is not owned: open for reading, alive until the transfer ends.
    HttpRequest &setUploadDevice(QIODevice *device);
    HttpRequest &setFileFields(const QMap<QString, FileField> &parts);
    HttpRequest &setAnswerToBuffer();
    // The device is not owned: open for writing, alive until the transfer ends.
    HttpRequest &setAnswerDevice(QIODevice *device);
    HttpRequest &setProgressCallback(ProgressCallback callback, void *userData);
    // For file downloads: the bytes arrive as stored.
    HttpRequest &disableAcceptEncoding();
    HttpRequest &disableRedirects();

    // The request as one log line, with every secret it carries hidden.
    QString toString() const;

    int method;
    QUrl url;
    QMap<QString, QString> headers;
    QByteArray data;
    QIODevice *uploadDevice = nullptr;
    QMap<QString, QString> fields;
    QMap<QString, FileField> fileFields;
    QString auth; // "user:password" for HTTP Basic authentication
    QString cookies;
    int answerMode = AnswerMode::Discard;
    QIODevice *answerDevice = nullptr;
    ProgressCallback progressCallback = nullptr;
    void *progressUserData = nullptr;
    bool acceptEncoding = true;
    bool followRedirects = true;
};

// Inserts the pairs in order, so a later pair replaces an earlier one.
QMap<QString, QString> pairsToMap(const QList<QPair<QString, QString>> &pairs);
