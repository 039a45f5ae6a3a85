#pragma once

#include <QByteArray>
#include <QString>

class TiXmlDocument;
class TiXmlElement;

namespace XmlAnswer {

// Parses an answer body into document (through the program's one guarded
// XML entry). True when the document parsed and has a root element;
// otherwise error, when given, says why.
bool parse(TiXmlDocument &document, const QByteArray &body, QByteArray *error = nullptr);

// The text below element through one or two child names ("user", "id"
// reads user/id); empty when a step is missing.
QString text(const TiXmlElement *element, const char *name1, const char *name2 = "");

// The error text of a body that parsed but has no root element.
inline constexpr char NoRootError[] = "root is null";

} // namespace XmlAnswer
