/*
 * Small helpers for server answers: parse accepts a body only when it parses and has a root
 * element, giving the reason through the optional error buffer, and text reads nested child text.
 */
#include "net/api/XmlAnswer.h"

#include "core/xml/VXMLDocument.h"

#include <tinyxml.h>

namespace XmlAnswer {

QString text(const TiXmlElement *element, const char *name1, const char *name2)
{
    return VXMLDocument::childText(element, QString::fromLatin1(name1), QString::fromLatin1(name2),
                                   QString());
}

bool parse(TiXmlDocument &document, const QByteArray &body, QByteArray *error)
{
    if (!VXMLDocument::parse(document, body)) {
        if (error)
            *error = QByteArray(document.ErrorDesc());
        return false;
    }
    if (!document.RootElement()) {
        if (error)
            *error = QByteArray(NoRootError);
        return false;
    }
    return true;
}

} // namespace XmlAnswer
