#include "net/XmlAnswer.h"

#include <tinyxml.h>

namespace {
constexpr int MaxXmlDepth = 256;
}

namespace XmlAnswer {

bool nestingWithin(const QByteArray &text, int limit)
{
    int depth = 0;
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text.at(i) != '<')
            continue;
        const char next = text.at(i + 1);
        if (next == '/') {
            depth = qMax(0, depth - 1);
        } else if (next != '!' && next != '?') {
            // An empty-element tag opens no level.
            const qsizetype end = text.indexOf('>', i);
            const bool selfClosing = end > 0 && text.at(end - 1) == '/';
            if (!selfClosing && ++depth > limit)
                return false;
        }
    }
    return true;
}

bool parse(TiXmlDocument &document, const QByteArray &body, QByteArray *error)
{
    QByteArray text = body;
    const qsizetype nul = text.indexOf('\0');
    if (nul >= 0)
        text.truncate(nul);
    if (!nestingWithin(text, MaxXmlDepth)) {
        if (error)
            *error = QByteArrayLiteral("nesting too deep");
        return false;
    }
    document.Parse(text.constData(), nullptr, TIXML_DEFAULT_ENCODING);
    if (document.Error()) {
        if (error)
            *error = QByteArray(document.ErrorDesc());
        return false;
    }
    if (!document.RootElement()) {
        if (error)
            *error = QByteArrayLiteral("root is null");
        return false;
    }
    return true;
}

} // namespace XmlAnswer
