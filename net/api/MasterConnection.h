#pragma once

#include "core/base/SharedTypes.h"
#include "core/base/VStatus.h"
#include "net/api/ServiceInfo.h"

#include <QList>
#include <QMap>
#include <QSharedPointer>
#include <QString>
#include <QUrl>

#include <memory>

class Conf;
class HttpAnswer;
class HttpConnection;
class HttpRequest;
class Logger;
class VPath;

// The client of the account-level calls: sign-in (password, Facebook token or
// administrator key), sign-up, password reminder, the service list and the
// pre-authenticated link to the web site. A successful sign-in or sign-up
// leaves the session here for the session owner to hand on.
class MasterConnection
{
public:
    // What a sign-in leaves here.
    struct Session
    {
        QString credential;
        bool ssl = false;
        int userId = 0;
        QString displayName;
    };

    MasterConnection(VPath *paths, Logger *logger, Conf *conf);
    ~MasterConnection();
    MasterConnection(const MasterConnection &) = delete;
    MasterConnection &operator=(const MasterConnection &) = delete;

    VStatus login(const QString &email, const QString &password);
    VStatus loginWithAuthKey(const QString &token);
    VStatus loginWithKey(const QString &key);
    VStatus doLogin(const QMap<QString, QString> &fields);
    VStatus register_(const RegisterOptions &options);
    VStatus requestPasswordReminder(const QString &email);
    VStatus doListServices();
    VStatus getMainWebUrl(QUrl &url);

    QString credential() const { return credential_; }
    int userId() const { return userId_; }
    bool isSsl() const { return ssl_; }
    QString displayName() const { return displayName_; }
    QList<QSharedPointer<ServiceInfo>> services() const { return services_; }
    Session session() const { return {credential_, ssl_, userId_, displayName_}; }
    // Puts back the session of an earlier sign-in, for one that did not go
    // ahead after the service had taken it.
    void restoreSession(const Session &session);

    void abort();
    void clearAbort();

    QUrl makeUrl(const QString &path, bool secure) const;

    // The language part of a locale name ("fr_CA" gives "fr"); a name
    // without one (the "C" locale of a bare Linux session) gives "en".
    static QString signUpLocale(const QString &localeName);

private:
    // Runs one call: proxy, transfer; answer is null when the transfer failed.
    VStatus execute(HttpRequest &request, QSharedPointer<HttpAnswer> &answer);
    // Keeps the session of a 200 answer to a sign-in or sign-up; the display
    // name comes from the answer unless the caller gives it.
    VStatus takeSession(const HttpAnswer &answer, const QUrl &requestUrl, const QString &caller,
                        const QString &givenName);
    void log(const QString &format, const QString &caller) const;

    QString host_;
    std::unique_ptr<HttpConnection> connection_;
    QString credential_;
    bool ssl_ = false;
    int userId_ = 0;
    QString displayName_;
    QList<QSharedPointer<ServiceInfo>> services_;
    Logger *logger_;
    Conf *conf_;
};
