#pragma once

#include <QByteArray>

class TiXmlDocument;

namespace XmlAnswer {

// Parses an answer body into document: the bytes up to the first NUL, with
// the encoding left to TinyXML. A body nested deeper than any real answer is
// refused before TinyXML's recursive parser sees it. True when the document
// parsed and has a root element; otherwise error describes why.
bool parse(TiXmlDocument &document, const QByteArray &body, QByteArray *error = nullptr);

// Whether no element of text is nested deeper than limit.
bool nestingWithin(const QByteArray &text, int limit);

} // namespace XmlAnswer
