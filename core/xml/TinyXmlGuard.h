#pragma once

#include <QByteArray>

// TinyXML's parser recurses once per element level and reads past the end of
// its input when a comment, CDATA section or quoted value is left open. This
// guard walks the text the way TinyXML tokenises it, before TinyXML sees it,
// and says whether parsing it is safe: element nesting stays within the
// bound, every such construct is closed, and no multi-byte UTF-8 sequence is
// cut short (TinyXML's UTF-8 mode would swallow the bytes that follow it,
// so the two readings of the text would differ).
class TinyXmlGuard
{
public:
    static constexpr int DefaultMaxDepth = 1000;

    // The text is read up to its first NUL byte, as TinyXML reads it.
    static bool isSafeToParse(const QByteArray &text, int maxDepth = DefaultMaxDepth);
};
