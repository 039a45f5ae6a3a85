/*
 * Builds the room client's session requests and runs them over the shared HTTP connection, leaving
 * the verdict to the client. Each layer adds to the one below: transfer only sends; exchange adds
 * the optional proxy and handleRequestFailure; exchangeForXml runs parseXmlAnswer only after a
 * good verdict; exchangeForRoot turns the proxy on and drops the answer. The session is held by
 * reference, so each request carries the credential and user id the session holds when that
 * request is built.
 */
#include "net/api/ApiExchange.h"

#include "core/xml/VXMLDocument.h"
#include "net/api/ApiSession.h"
#include "net/api/ApiValues.h"
#include "net/api/VNetworkConnection.h"
#include "net/http/HttpConnection.h"

ApiExchange::ApiExchange(VNetworkConnection &client, HttpConnection &http,
                         const ApiSession &session)
    : client_(client)
    , http_(http)
    , session_(session)
{}

HttpRequest ApiExchange::sessionRequest(int method, const QString &path) const
{
    return sessionRequest(method, path, session_.secure);
}

HttpRequest ApiExchange::sessionRequest(int method, const QString &path, bool secureUrl) const
{
    // The address comes from the client's makeUrl, so host and path prefix are the client's.
    HttpRequest request(method, client_.makeUrl(path, secureUrl));
    addSession(request);
    return request;
}

void ApiExchange::addSession(HttpRequest &request) const
{
    request.setCookies(session_.credential);
    // No X-UserID header is added while the user id is 0.
    request.setHeaders(userIdHeaders(session_.userId));
}

VStatus ApiExchange::transfer(HttpRequest &request, QSharedPointer<HttpAnswer> &answer)
{
    return http_.Execute(&request, answer);
}

VStatus ApiExchange::sessionGet(const QString &path, const QMap<QString, QString> &fields,
                                QSharedPointer<HttpAnswer> &answer)
{
    HttpRequest request = sessionRequest(HttpMethod::Get, path);
    request.setFields(fields);
    request.setAnswerToBuffer();
    // The proxy is always applied here, while exchange leaves it to the caller. No verdict is run.
    client_.applyProxy();
    return transfer(request, answer);
}

VStatus ApiExchange::exchange(HttpRequest &request, const QString &callName, bool withProxy,
                              QSharedPointer<HttpAnswer> &answer)
{
    if (withProxy)
        client_.applyProxy();
    VStatus status = transfer(request, answer);
    // handleRequestFailure then sees a null answer for a failed transfer, not a partial one.
    if (!status.isOk())
        answer.reset();
    return client_.handleRequestFailure(answer, callName, status);
}

VStatus ApiExchange::exchangeForXml(HttpRequest &request, const QString &callName, bool withProxy,
                                    VXMLDocument &document, QSharedPointer<HttpAnswer> &answer)
{
    VStatus status = exchange(request, callName, withProxy, answer);
    if (!status.isOk())
        return status;
    // The earlier verdict's status is passed on, so the XML is judged together with it.
    return client_.parseXmlAnswer(document, answer, callName, status);
}

VStatus ApiExchange::exchangeForRoot(HttpRequest &request, const QString &callName,
                                     VXMLDocument &document)
{
    QSharedPointer<HttpAnswer> answer;
    return exchangeForXml(request, callName, true, document, answer);
}
