#include "net/api/ServiceInfo.h"

#include "core/xml/VXMLDocument.h"
#include "net/api/ApiValues.h"
#include "net/api/XmlAnswer.h"

#include <tinyxml.h>

QSharedPointer<ServiceInfo> ServiceInfo::fromElement(const TiXmlElement *service)
{
    auto info = QSharedPointer<ServiceInfo>::create();
    info->code = XmlAnswer::text(service, "code");
    info->name = XmlAnswer::text(service, "name");
    info->url = QUrl(XmlAnswer::text(service, "url"), QUrl::TolerantMode);
    info->iconUrl = QUrl(XmlAnswer::text(service, "icons", "windows"), QUrl::TolerantMode);
    info->extensions = XmlAnswer::text(service, "support", "extensions")
                           .split(QLatin1Char(' '), Qt::SkipEmptyParts);
    info->uploadTo = parseBool(XmlAnswer::text(service, "support", "uploadto"), false);
    return info;
}
