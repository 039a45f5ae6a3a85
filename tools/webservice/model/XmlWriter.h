#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace webservice {

// Writes compact XML: no white space between elements, and every leaf's text
// is the element's only child node, so a reader that takes the first child
// of an element gets the text exactly as it was given.
class XmlWriter
{
public:
    using Attributes = std::vector<std::pair<std::string, std::string>>;

    XmlWriter &open(std::string_view name, const Attributes &attributes = {});
    XmlWriter &close();
    XmlWriter &leaf(std::string_view name, std::string_view text);
    XmlWriter &leaf(std::string_view name, long long value);
    XmlWriter &flag(std::string_view name, bool value);
    // Appends an element written by another writer.
    XmlWriter &fragment(const XmlWriter &other);

    // The elements written so far, without the declaration.
    const std::string &body() const { return out_; }
    // The whole document: declaration and elements; closes what is still open.
    std::string document();

    static std::string escape(std::string_view text);

private:
    std::string out_;
    std::vector<std::string> open_;
};

} // namespace webservice
