#pragma once

#include "core/base/Logger.h"
#include "core/base/VPath.h"
#include "core/settings/Conf.h"
#include "tests/support/TestEnvironment.h"
#include "tests/tools/ContentPeers.h"

#include <QFile>
#include <QSettings>
#include <QUuid>
#include <QVariantMap>

#include <memory>

// The application side of a test against the running double and s3rver: the
// program's folders, settings that point at the double (and its S3
// domain), and a log file the test reads.
class AppPeers
{
public:
    explicit AppPeers(const QVariantMap &settings = QVariantMap())
    {
        paths.createDirs();
        const QString folder =
            TestEnvironment::makeDir(QUuid::createUuid().toString(QUuid::WithoutBraces));
        const QString confPath = folder + QStringLiteral("/Conf.ini");
        {
            QSettings file(confPath, QSettings::IniFormat);
            file.setValue(ConfKey::MasterDomain, QString::fromLatin1(content.authority()));
            file.setValue(ConfKey::S3Domain, content.sender().serviceDomain());
            for (auto it = settings.begin(); it != settings.end(); ++it)
                file.setValue(it.key(), it.value());
        }
        conf = Conf::create();
        conf->setConfFile(confPath);
        logger = std::make_unique<Logger>(folder + QStringLiteral("/corvane.txt"));
    }

    QString error() const { return content.error(); }

    QString logText() const
    {
        QFile file(logger->path());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // The account's session as the program keeps it: one libcurl cookie line.
    QString credential() const
    {
        const QByteArray cookie = content.sessionHeaders().first().second;
        const qsizetype equals = cookie.indexOf('=');
        const QByteArray host = content.authority().left(content.authority().indexOf(':'));
        return QString::fromLatin1(host + "\tFALSE\t/\tTRUE\t0\t" + cookie.left(equals) + '\t' +
                                   cookie.mid(equals + 1));
    }

    // The double's URL of path, as text.
    QString url(const QByteArray &path) const { return QString::fromLatin1(content.url(path)); }

    // Recorded requests of the double's route.
    std::vector<webservice::RecordedRequest> requests(const std::string &route)
    {
        return content.control().requests(route);
    }

    ContentPeers content;
    VPath paths;
    std::unique_ptr<Conf> conf;
    std::unique_ptr<Logger> logger;
};
