#pragma once

#include <QSharedPointer>
#include <QStringList>
#include <QUrl>

class TiXmlElement;

// One external service of the web service's list: the rooms attached to it
// take the listed extensions (all when the list is empty), and uploads into
// them are allowed when uploadTo is set.
struct ServiceInfo
{
    QString code;
    QString name;
    QUrl url;
    QUrl iconUrl;
    QStringList extensions;
    bool uploadTo = false;

    // Reads one "service" element of a service list.
    static QSharedPointer<ServiceInfo> fromElement(const TiXmlElement *service);
};
