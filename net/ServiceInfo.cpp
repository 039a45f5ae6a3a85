/*
 * Builds a ServiceInfo from a service element, reading each field as child text, so a missing
 * child leaves an empty string, an empty URL or false.
 */
#include "net/ServiceInfo.h"

#include "core/VXMLDocument.h"
#include "net/ApiValues.h"

#include <tinyxml.h>

namespace {
QString childText(const TiXmlElement *element, const char *name1, const char *name2 = "")
{
    return VXMLDocument::childText(element, QString::fromLatin1(name1), QString::fromLatin1(name2),
                                   QString());
}
} // namespace

QSharedPointer<ServiceInfo> ServiceInfo::fromElement(const TiXmlElement *service)
{
    auto info = QSharedPointer<ServiceInfo>::create();
    info->code = childText(service, "code");
    info->name = childText(service, "name");
    info->url = QUrl(childText(service, "url"), QUrl::TolerantMode);
    info->iconUrl = QUrl(childText(service, "icons", "windows"), QUrl::TolerantMode);
    // Extensions are separated by spaces and empty pieces are dropped, so "doc  pdf" gives two
    // entries.
    info->extensions =
        childText(service, "support", "extensions").split(QLatin1Char(' '), Qt::SkipEmptyParts);
    info->uploadTo = parseBool(childText(service, "support", "uploadto"), false);
    return info;
}
