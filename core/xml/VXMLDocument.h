#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class TiXmlDocument;
class TiXmlElement;
class TiXmlNode;

// One parsed XML answer and the ways the program reads it: a value by a
// '/'-separated path of element names, a missing element or an unparsable
// document always giving the empty text.
class VXMLDocument
{
public:
    // An empty document: no root, every lookup gives the empty text.
    VXMLDocument();
    // A parse error makes every lookup give the empty text; error() says why.
    explicit VXMLDocument(const QByteArray &bytes);
    virtual ~VXMLDocument();
    VXMLDocument(const VXMLDocument &) = delete;
    VXMLDocument &operator=(const VXMLDocument &) = delete;

    // The text of the element at path; the first name is the root element's.
    QString text(const QString &path) const;
    // The parsed document, for parsers that walk its elements.
    const TiXmlDocument &document() const { return *document_; }

    // Parses bytes in place of what the document held. True when the text
    // parsed and has a root element.
    bool load(const QByteArray &bytes);
    // The root element, null when there is none. A text that did not parse
    // may leave the part read before the fault.
    const TiXmlElement *root() const;
    // Why there is no root element: the parser's error, or NoRootError.
    QByteArray error() const;
    static constexpr char NoRootError[] = "root is null";

    static QString xmlValue(const QByteArray &bytes, const QString &path);
    // The text below element through up to three child names; empty names are skipped.
    static QString childText(const TiXmlElement *element, const QString &name1 = QString(),
                             const QString &name2 = QString(), const QString &name3 = QString());
    // "a/b/attr": attribute attr of child b of child a of element.
    static QString attributeAtPath(const TiXmlElement *element, const QString &path);
    // The node as compact XML for a log line, secrets hidden, at most 1024
    // characters; "NULL" for none.
    static QString nodeToString(const TiXmlNode *node);

    // Parses bytes into document, unless the text is unsafe for the parser
    // (see TinyXmlGuard): then the document holds an error instead. Every
    // XML answer goes through here. True when the document parsed.
    static bool parse(TiXmlDocument &document, const QByteArray &bytes);

private:
    std::unique_ptr<TiXmlDocument> document_;
};
