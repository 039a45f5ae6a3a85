/*
 * Builds a ServiceInfo from one service element by reading its child texts: code, name and url
 * directly, the icon url from icons/windows, the extensions from support/extensions and the upload
 * flag from support/uploadto.
 */
#include "net/api/ServiceInfo.h"

#include "core/xml/VXMLDocument.h"
#include "net/api/ApiValues.h"

#include <tinyxml.h>

QSharedPointer<ServiceInfo> ServiceInfo::fromElement(const TiXmlElement *service)
{
    auto info = QSharedPointer<ServiceInfo>::create();
    info->code = VXMLDocument::childText(service, QStringLiteral("code"));
    info->name = VXMLDocument::childText(service, QStringLiteral("name"));
    info->url = QUrl(VXMLDocument::childText(service, QStringLiteral("url")), QUrl::TolerantMode);
    info->iconUrl =
        QUrl(VXMLDocument::childText(service, QStringLiteral("icons"), QStringLiteral("windows")),
             QUrl::TolerantMode);
    // Splitting on single spaces with SkipEmptyParts drops runs of spaces, so "pdf  doc" gives two
    // entries and a missing element gives an empty list.
    info->extensions =
        VXMLDocument::childText(service, QStringLiteral("support"), QStringLiteral("extensions"))
            .split(QLatin1Char(' '), Qt::SkipEmptyParts);
    info->uploadTo = parseBool(
        VXMLDocument::childText(service, QStringLiteral("support"), QStringLiteral("uploadto")),
        false);
    return info;
}
