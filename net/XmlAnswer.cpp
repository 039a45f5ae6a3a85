/*
 * Adds a root-element check to VXMLDocument::parse and reports either failure through the optional
 * error text.
 */
#include "net/XmlAnswer.h"

#include "core/VXMLDocument.h"

#include <tinyxml.h>

namespace XmlAnswer {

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
