#include "core/xml/TinyXmlGuard.h"

#include <cctype>
#include <cstring>

// The walk below follows TinyXML's own reading of a document: which '<'
// opens an element, where a tag, comment, CDATA section, declaration or
// unknown node ends. Wherever TinyXML would stop with an error the walk may
// stop too (nothing after that point is parsed); wherever TinyXML would read
// past the end of the text the walk refuses.
namespace {

enum class Step
{
    Continue,
    Stop,   // TinyXML gives up here: nothing beyond is parsed
    Refuse, // parsing this text is not safe
};

bool isWhite(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return std::isspace(u) || c == '\n' || c == '\r';
}

bool isNameStart(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u >= 127 || std::isalpha(u) || c == '_';
}

bool isNameChar(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u >= 127 || std::isalnum(u) || c == '_' || c == '-' || c == '.' || c == ':';
}

bool startsWith(const char *p, const char *prefix)
{
    return std::strncmp(p, prefix, std::strlen(prefix)) == 0;
}

bool startsWithNoCase(const char *p, const char *lowerPrefix)
{
    for (; *lowerPrefix; ++p, ++lowerPrefix) {
        if (std::tolower(static_cast<unsigned char>(*p)) != *lowerPrefix)
            return false;
    }
    return true;
}

// The byte-order marks that TinyXML's UTF-8 mode skips as white space but
// its 8-bit mode reads as text.
bool startsWithMark(const char *p)
{
    return startsWith(p, "\xEF\xBB\xBF") || startsWith(p, "\xEF\xBF\xBE") ||
           startsWith(p, "\xEF\xBF\xBF");
}

int utf8SequenceLength(unsigned char lead)
{
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 1;
}

bool hasWholeUtf8Sequences(const char *p)
{
    while (*p) {
        const int length = utf8SequenceLength(static_cast<unsigned char>(*p));
        for (int i = 1; i < length; ++i) {
            if ((static_cast<unsigned char>(p[i]) & 0xC0) != 0x80)
                return false;
        }
        p += length;
    }
    return true;
}

class Walk
{
public:
    Walk(const char *text, int maxDepth)
        : p_(text)
        , maxDepth_(maxDepth)
    {}

    bool run()
    {
        while (*p_) {
            if (*p_ != '<') {
                ++p_;
                continue;
            }
            const Step step = nextNode();
            if (step == Step::Refuse)
                return false;
            if (step == Step::Stop)
                return true;
        }
        return true;
    }

private:
    // Same order of tests as TinyXML uses to tell nodes apart.
    Step nextNode()
    {
        if (startsWithNoCase(p_, "<?xml"))
            return declaration();
        if (startsWith(p_, "<!--"))
            return skipPast(p_ + 4, "-->");
        if (startsWith(p_, "<![CDATA["))
            return skipPast(p_ + 9, "]]>");
        if (p_[1] == '/')
            return endTag();
        if (isNameStart(p_[1]))
            return startTag();
        return unknown();
    }

    // Comments, CDATA and quoted values left open make TinyXML step over
    // the terminating NUL.
    Step skipPast(const char *from, const char *terminator)
    {
        const char *found = std::strstr(from, terminator);
        if (!found)
            return Step::Refuse;
        p_ = found + std::strlen(terminator);
        return Step::Continue;
    }

    Step unknown()
    {
        const char *close = std::strchr(p_ + 1, '>');
        if (!close)
            return Step::Stop;
        p_ = close + 1;
        return Step::Continue;
    }

    // Inside an element any end tag either closes it or ends the parse.
    Step endTag()
    {
        if (depth_ > 0)
            --depth_;
        return unknown();
    }

    Step startTag()
    {
        const char *q = p_ + 1;
        for (;;) {
            const char c = *q;
            if (c == '\0')
                return Step::Stop;
            if (c == '"' || c == '\'') {
                // A quote opens a value or ends the parse with an error.
                const char *close = std::strchr(q + 1, c);
                if (!close)
                    return Step::Refuse;
                q = close + 1;
                continue;
            }
            if (c == '/') {
                if (q[1] != '>')
                    return Step::Stop;
                p_ = q + 2;
                return Step::Continue;
            }
            if (c == '>') {
                p_ = q + 1;
                return ++depth_ > maxDepth_ ? Step::Refuse : Step::Continue;
            }
            ++q;
        }
    }

    const char *skipWhite(const char *q) const
    {
        while (*q && isWhite(*q))
            ++q;
        return q;
    }

    // TinyXML reads the three declaration keywords as attributes (quoted
    // values may hold '>') and steps over anything else up to white space
    // or '>'.
    Step declaration()
    {
        const char *q = p_ + 5;
        while (*q) {
            if (*q == '>') {
                p_ = q + 1;
                return Step::Continue;
            }
            q = skipWhite(q);
            if (!*q)
                return Step::Stop;
            if (startsWithMark(q))
                return Step::Refuse;
            if (startsWithNoCase(q, "version") || startsWithNoCase(q, "encoding") ||
                startsWithNoCase(q, "standalone")) {
                const Step step = declarationAttribute(q);
                if (step != Step::Continue)
                    return step;
            } else {
                while (*q && *q != '>' && !isWhite(*q))
                    ++q;
            }
        }
        return Step::Stop;
    }

    Step declarationAttribute(const char *&q)
    {
        while (isNameChar(*q))
            ++q;
        q = skipWhite(q);
        if (startsWithMark(q))
            return Step::Refuse;
        if (*q != '=')
            return Step::Stop;
        q = skipWhite(q + 1);
        if (startsWithMark(q))
            return Step::Refuse;
        if (!*q)
            return Step::Stop;
        if (*q == '"' || *q == '\'') {
            const char *close = std::strchr(q + 1, *q);
            if (!close)
                return Step::Refuse;
            q = close + 1;
            return Step::Continue;
        }
        for (; *q && !isWhite(*q) && *q != '/' && *q != '>'; ++q) {
            if (*q == '"' || *q == '\'')
                return Step::Stop;
        }
        return Step::Continue;
    }

    const char *p_;
    const int maxDepth_;
    int depth_ = 0;
};

} // namespace

bool TinyXmlGuard::isSafeToParse(const QByteArray &text, int maxDepth)
{
    const char *start = text.constData();
    return hasWholeUtf8Sequences(start) && Walk(start, maxDepth).run();
}
