#pragma once

#include "tools/webcontent/Appcast.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>

#include <optional>

// The releases the update feed offers, with their release notes and
// installers, served by the double under /appcasts/.
class ReleaseFeed
{
public:
    struct Release
    {
        QString version;
        QString title;
        QString notesHtml;
        QString installerName;
        QByteArray installer;
    };

    // Replaces a release of the same version.
    void addRelease(const Release &release);
    void clear();

    // The feed document; links point below baseUrl (scheme and authority).
    QByteArray feedXml(const QString &baseUrl) const;
    std::optional<QByteArray> notes(const QString &version) const;
    std::optional<QByteArray> installer(const QString &name) const;

    static QString notesPath(const QString &version);
    static QString installerPath(const QString &name);

private:
    mutable QMutex mutex_;
    QList<Release> releases_;
};
