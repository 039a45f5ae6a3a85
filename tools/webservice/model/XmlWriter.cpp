/*
 * Appends markup to one string as calls arrive. open() pushes each element name onto a stack, and
 * close() pops it to write the matching end tag. leaf() writes a whole element at once without
 * touching the stack. document() closes whatever is still open and prefixes the declaration.
 */
#include "tools/webservice/model/XmlWriter.h"

namespace webservice {

XmlWriter &XmlWriter::open(std::string_view name, const Attributes &attributes)
{
    out_ += '<';
    out_ += name;
    for (const auto &[key, value] : attributes) {
        out_ += ' ';
        // Keys are written unescaped; only values pass through escape().
        out_ += key;
        out_ += "=\"";
        out_ += escape(value);
        out_ += '"';
    }
    out_ += '>';
    open_.emplace_back(name);
    return *this;
}

XmlWriter &XmlWriter::close()
{
    // With nothing open, close() writes nothing.
    if (open_.empty())
        return *this;
    out_ += "</";
    out_ += open_.back();
    out_ += '>';
    open_.pop_back();
    return *this;
}

XmlWriter &XmlWriter::leaf(std::string_view name, std::string_view text)
{
    out_ += '<';
    out_ += name;
    // Empty text gives "<name/>", an element with no child node at all.
    if (text.empty()) {
        out_ += "/>";
        return *this;
    }
    out_ += '>';
    out_ += escape(text);
    out_ += "</";
    out_ += name;
    out_ += '>';
    return *this;
}

XmlWriter &XmlWriter::leaf(std::string_view name, long long value)
{
    return leaf(name, std::to_string(value));
}

XmlWriter &XmlWriter::flag(std::string_view name, bool value)
{
    return leaf(name, value ? "true" : "false");
}

XmlWriter &XmlWriter::fragment(const XmlWriter &other)
{
    // Copies only the other writer's text; its still-open names are not taken over.
    out_ += other.out_;
    return *this;
}

std::string XmlWriter::document()
{
    while (!open_.empty())
        close();
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + out_;
}

std::string XmlWriter::escape(std::string_view text)
{
    std::string escaped;
    escaped.reserve(text.size());
    // Attribute values are always written inside double quotes, so the apostrophe passes through
    // unchanged.
    for (const char c : text) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

} // namespace webservice
