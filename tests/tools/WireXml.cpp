/*
 * Parses an answer body with TinyXML once and answers lookups by slash-separated paths of element
 * names. at walks the path one step at a time through the first child element of each name. text
 * reads the leaf's first child only when that child is a text node. children and all collect
 * siblings that share a name. A missing step yields null, an empty string or an empty list, never
 * an error.
 */
#include "tests/tools/WireXml.h"

WireXml::WireXml(const std::string &body)
{
    document_.Parse(body.c_str());
    // The body counts as parsed only with no parse error and a root element, so a body without any
    // element is unparsed.
    parsed_ = !document_.Error() && document_.RootElement();
}

std::string WireXml::rootName() const
{
    return root() ? root()->ValueStr() : std::string();
}

const TiXmlElement *WireXml::at(const TiXmlElement *from, const std::string &path)
{
    std::size_t start = 0;
    while (from && start < path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::string name =
            path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        from = from->FirstChildElement(name.c_str());
        // The last step has no slash after it: for "a/b" the loop reads "a", then "b", and stops.
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return from;
}

std::string WireXml::text(const TiXmlElement *from, const std::string &path)
{
    const TiXmlElement *element = at(from, path);
    if (!element || !element->FirstChild() || !element->FirstChild()->ToText())
        return {};
    return element->FirstChild()->ValueStr();
}

std::vector<const TiXmlElement *> WireXml::children(const TiXmlElement *parent,
                                                    const std::string &name)
{
    std::vector<const TiXmlElement *> found;
    if (!parent)
        return found;
    for (const TiXmlElement *child = parent->FirstChildElement(name.c_str()); child;
         child = child->NextSiblingElement(name.c_str()))
        found.push_back(child);
    return found;
}

std::vector<const TiXmlElement *> WireXml::all(const std::string &path,
                                               const std::string &name) const
{
    return children(path.empty() ? root() : at(root(), path), name);
}
