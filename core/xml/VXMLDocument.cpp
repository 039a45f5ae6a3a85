/*
 * Wraps a TinyXML document that is filled only through parse(), which runs TinyXmlGuard first and
 * records a generic error instead of parsing refused text. Lookups follow the first matching child
 * element for each name and return that element's leading text node, so a missing step, a parse
 * error or a non-text first child each give the empty string. nodeToString turns a node into
 * redacted, length-capped XML for log lines.
 */
#include "core/xml/VXMLDocument.h"

#include "core/base/LogRedaction.h"
#include "core/xml/TinyXmlGuard.h"

#include <QStringList>

#include <tinyxml.h>

namespace {

constexpr int MaxPrintedLength = 1024;

QString fromUtf8(const char *text)
{
    return text ? QString::fromUtf8(text) : QString();
}

const TiXmlElement *firstChild(const TiXmlNode *parent, const QString &name)
{
    // Names are compared as UTF-8 bytes, and only the first child element with that name is taken,
    // so later siblings with the same name are never reached.
    return parent ? parent->FirstChildElement(name.toUtf8().constData()) : nullptr;
}

// Only a text node that comes first counts: an element whose first child is
// another element has no text, whatever follows.
QString elementText(const TiXmlElement *element)
{
    if (!element)
        return QString();
    const TiXmlNode *child = element->FirstChild();
    if (!child || !child->ToText())
        return QString();
    return fromUtf8(child->Value());
}

} // namespace

VXMLDocument::VXMLDocument()
    : document_(std::make_unique<TiXmlDocument>())
{}

VXMLDocument::VXMLDocument(const QByteArray &bytes)
    : VXMLDocument()
{
    load(bytes);
}

VXMLDocument::~VXMLDocument() = default;

bool VXMLDocument::load(const QByteArray &bytes)
{
    // A text that parses but holds no element, only a comment for example, still returns false
    // because RootElement() is null.
    return parse(*document_, bytes) && document_->RootElement();
}

const TiXmlElement *VXMLDocument::root() const
{
    return document_->RootElement();
}

QByteArray VXMLDocument::error() const
{
    // A parser error, including the one parse() sets for refused text, comes first; otherwise a
    // document without a root reports NoRootError.
    if (document_->Error())
        return QByteArray(document_->ErrorDesc());
    return document_->RootElement() ? QByteArray() : QByteArray(NoRootError);
}

bool VXMLDocument::parse(TiXmlDocument &document, const QByteArray &bytes)
{
    // The old nodes and any earlier error are both dropped first, so a refused text never leaves
    // the previous answer readable.
    document.Clear();
    document.ClearError();
    if (!TinyXmlGuard::isSafeToParse(bytes)) {
        // Makes Error() true, so callers handle refused text the same way as a TinyXML parse
        // error.
        document.SetError(TiXmlBase::TIXML_ERROR, nullptr, nullptr, TIXML_ENCODING_UNKNOWN);
        return false;
    }
    document.Parse(bytes.constData());
    return !document.Error();
}

QString VXMLDocument::text(const QString &path) const
{
    if (document_->Error())
        return QString();
    // Empty segments are dropped, so "/a//b/" walks the same elements as "a/b".
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return QString();
    // The first name is looked up among the document's own children, which is how it matches the
    // root element.
    const TiXmlElement *element = firstChild(document_.get(), parts.first());
    for (qsizetype i = 1; element && i < parts.size(); ++i)
        element = firstChild(element, parts.at(i));
    return elementText(element);
}

QString VXMLDocument::xmlValue(const QByteArray &bytes, const QString &path)
{
    return VXMLDocument(bytes).text(path);
}

QString VXMLDocument::childText(const TiXmlElement *element, const QString &name1,
                                const QString &name2, const QString &name3)
{
    // A null element is passed on unchanged, so a null start or any missing step ends in the empty
    // text.
    for (const QString *name : {&name1, &name2, &name3}) {
        if (!name->isEmpty())
            element = firstChild(element, *name);
    }
    return elementText(element);
}

QString VXMLDocument::attributeAtPath(const TiXmlElement *element, const QString &path)
{
    // Empty parts are kept here: "a//x" has an empty middle step and gives the empty text, and a
    // path without '/' reads the attribute of element itself.
    const QStringList parts = path.split(QLatin1Char('/'));
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        if (!element)
            return QString();
        // An empty step names no element.
        element = parts.at(i).isEmpty() ? nullptr : firstChild(element, parts.at(i));
    }
    if (!element)
        return QString();
    return fromUtf8(element->Attribute(parts.last().toLatin1().constData()));
}

QString VXMLDocument::nodeToString(const TiXmlNode *node)
{
    if (!node)
        return QStringLiteral("NULL");
    TiXmlPrinter printer;
    printer.SetStreamPrinting();
    node->Accept(&printer);
    // Hidden before the cut: a cut could drop the end tag that marks a secret.
    return LogRedaction::redactAndCut(fromUtf8(printer.CStr()), MaxPrintedLength);
}
