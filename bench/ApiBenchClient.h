#pragma once

#include "core/base/Logger.h"
#include "core/base/VPath.h"
#include "core/settings/Conf.h"
#include "net/api/ApiValues.h"
#include "net/api/MasterConnection.h"
#include "net/api/VNetworkConnection.h"
#include "net/http/HttpAnswer.h"
#include "net/http/HttpConnection.h"
#include "net/http/HttpRequest.h"
#include "tools/webservice/control/WebServiceControl.h"

#include <QCoreApplication>
#include <QMap>
#include <QSettings>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <memory>
#include <stdexcept>

// The benchmarks' account on the double, and a client signed in to it: the
// program's room client and a bare HTTP client carrying the same session,
// for the same requests made by a plain loop.
class ApiBenchClient
{
public:
    static constexpr const char *Email = "bench@example.com";
    static constexpr const char *Password = "bench";

    static int addAccount(webservice::WebServiceControl &control)
    {
        webservice::Account account;
        account.email = Email;
        account.password = Password;
        return control.addAccount(account);
    }

    // Signs in to the double at host ("localhost:PORT"); the application's CA
    // bundle, beside this program, trusts its certificates.
    explicit ApiBenchClient(const QString &host)
    {
        const QString confPath = scratch.path() + QStringLiteral("/Conf.ini");
        {
            QSettings settings(confPath, QSettings::IniFormat);
            settings.setValue(QStringLiteral("debug/master_domain"), host);
        }
        conf = Conf::create();
        conf->setConfFile(confPath);
        logger = std::make_unique<Logger>(scratch.path() + QStringLiteral("/corvane.txt"));
        MasterConnection master(&paths, logger.get(), conf.get());
        if (!master.login(QString::fromLatin1(Email), QString::fromLatin1(Password)).isOk())
            throw std::runtime_error("sign-in to the double failed");
        credential = master.credential();
        secure = master.isSsl();
        userId = master.userId();
        connection = std::make_unique<VNetworkConnection>(logger.get(), conf.get(), &paths,
                                                          conf->masterDomain(), true);
        connection->setAuth(credential, secure, userId);
        http = std::make_unique<HttpConnection>(logger.get());
        http->setCaBundle(paths.caBundlePath());
    }

    // One GET of an API path with the session; the answer's body.
    QByteArray get(const QString &path, const QMap<QString, QString> &fields)
    {
        HttpRequest request(HttpMethod::Get, connection->makeUrl(path, secure));
        request.setFields(fields);
        request.setCookies(credential);
        request.setHeaders(userIdHeaders(userId));
        request.setAnswerToBuffer();
        QSharedPointer<HttpAnswer> answer;
        if (!http->Execute(&request, answer).isOk() ||
            (answer->code() != 200 && answer->code() != 304))
            throw std::runtime_error("a request failed");
        return answer->body();
    }

    QTemporaryDir scratch;
    VPath paths;
    std::unique_ptr<Conf> conf;
    std::unique_ptr<Logger> logger;
    QString credential;
    bool secure = false;
    int userId = 0;
    std::unique_ptr<VNetworkConnection> connection;
    std::unique_ptr<HttpConnection> http;
};

// The main of a benchmark program that talks to the double: libcurl and Qt
// set up around the benchmarks.
inline int runApiBenchmarks(int argc, char **argv)
{
    curl_global_init(CURL_GLOBAL_ALL);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    curl_global_cleanup();
    return 0;
}
