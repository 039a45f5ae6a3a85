#pragma once

#include <tinyxml.h>

#include <string>
#include <vector>

// An answer body parsed the way the program reads it: paths of element names
// below the root, a leaf's text taken from its first child node.
class WireXml
{
public:
    explicit WireXml(const std::string &body);

    bool parsed() const { return parsed_; }
    std::string rootName() const;
    const TiXmlElement *root() const { return document_.RootElement(); }
    // Text of the element at "a/b/c" below the given element (the root when
    // null); empty when a step is missing.
    static std::string text(const TiXmlElement *from, const std::string &path);
    std::string text(const std::string &path) const { return text(root(), path); }
    // The children of the element at path (the root itself for "") with that name.
    static std::vector<const TiXmlElement *> children(const TiXmlElement *parent,
                                                      const std::string &name);
    std::vector<const TiXmlElement *> all(const std::string &path, const std::string &name) const;
    static const TiXmlElement *at(const TiXmlElement *from, const std::string &path);

private:
    TiXmlDocument document_;
    bool parsed_ = false;
};
