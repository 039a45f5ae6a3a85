#include "core/xml/VXMLDocument.h"
#include "tests/fuzz/FuzzTargets.h"

#include <tinyxml.h>

namespace FuzzTargets {
namespace {

// Elements looked at per input: enough to reach deep into small inputs
// without making each run as slow as the input is wide.
constexpr int ElementsVisited = 256;
constexpr qsizetype MaxPrinted = 1024;

std::string visit(const TiXmlElement *element, int &budget)
{
    for (; element && budget > 0; element = element->NextSiblingElement(), --budget) {
        VXMLDocument::childText(element);
        VXMLDocument::childText(element, QStringLiteral("user"), QStringLiteral("id"));
        VXMLDocument::attributeAtPath(element, QStringLiteral("id"));
        VXMLDocument::attributeAtPath(element, QStringLiteral("item/enclosure/url"));
        if (VXMLDocument::nodeToString(element).size() > MaxPrinted)
            return "a printed node is longer than 1024 characters";
        const std::string inner = visit(element->FirstChildElement(), budget);
        if (!inner.empty())
            return inner;
    }
    return {};
}

} // namespace

std::string xmlWrapper(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const VXMLDocument document(bytes);
    for (const char *path : {"website_authentication/url", "error", "hash/client-log-file/id",
                             "a/a/a", "//r//v//", ""})
        document.text(QString::fromLatin1(path));
    VXMLDocument::xmlValue(bytes, QStringLiteral("user/id"));
    int budget = ElementsVisited;
    return visit(document.document().RootElement(), budget);
}

} // namespace FuzzTargets
