#pragma once

#include <QByteArray>

class TiXmlDocument;

namespace XmlAnswer {

// Parses an answer body into document (through the program's one guarded
// XML entry). True when the document parsed and has a root element;
// otherwise error, when given, says why.
bool parse(TiXmlDocument &document, const QByteArray &body, QByteArray *error = nullptr);

// The error text of a body that parsed but has no root element.
inline constexpr char NoRootError[] = "root is null";

} // namespace XmlAnswer
