#pragma once

#include "core/base/VStatus.h"
#include "net/http/HttpRequest.h"

#include <QMap>
#include <QSharedPointer>
#include <QString>

class HttpAnswer;
class HttpConnection;
class VNetworkConnection;
class VXMLDocument;
struct ApiSession;

// The plumbing every call of the room client shares: a request that carries
// the session, its transfer over the client's HTTP connection, and the
// verdict and XML of the answer. The verdict is the client's own (its
// handleRequestFailure and parseXmlAnswer), so every call is judged alike.
class ApiExchange
{
public:
    ApiExchange(VNetworkConnection &client, HttpConnection &http, const ApiSession &session);
    ApiExchange(const ApiExchange &) = delete;
    ApiExchange &operator=(const ApiExchange &) = delete;

    // A request to the API path with the session cookie and the user id, over
    // https when the session is secure.
    HttpRequest sessionRequest(int method, const QString &path) const;
    // The same over https only when secureUrl says so.
    HttpRequest sessionRequest(int method, const QString &path, bool secureUrl) const;
    // Puts the session cookie and the user id on a request to any address.
    void addSession(HttpRequest &request) const;

    // The transfer alone; the caller judges the answer.
    VStatus transfer(HttpRequest &request, QSharedPointer<HttpAnswer> &answer);
    // One GET of an API path in the session with the proxy applied, its
    // answer kept in memory and not judged.
    VStatus sessionGet(const QString &path, const QMap<QString, QString> &fields,
                       QSharedPointer<HttpAnswer> &answer);
    // Transfer and verdict. A failed transfer leaves no answer.
    VStatus exchange(HttpRequest &request, const QString &callName, bool withProxy,
                     QSharedPointer<HttpAnswer> &answer);
    // Transfer, verdict and XML of a call that reads its answer.
    VStatus exchangeForXml(HttpRequest &request, const QString &callName, bool withProxy,
                           VXMLDocument &document, QSharedPointer<HttpAnswer> &answer);
    // The same with the proxy applied, for a call that needs only the XML.
    VStatus exchangeForRoot(HttpRequest &request, const QString &callName, VXMLDocument &document);

private:
    VNetworkConnection &client_;
    HttpConnection &http_;
    const ApiSession &session_;
};
