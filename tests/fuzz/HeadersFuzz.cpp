#include "net/http/HeaderIO.h"
#include "tests/fuzz/FuzzTargets.h"

namespace FuzzTargets {

namespace {

// Blanks as the wire knows them; a byte such as 0xA0 is part of a value.
bool isWireBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f';
}

bool hasWireBlankAround(const QString &value)
{
    return !value.isEmpty() && (isWireBlank(value.front()) || isWireBlank(value.back()));
}

} // namespace

// The input as the header lines of one or more responses, cut where libcurl
// cuts them (after each line feed).
std::string headers(const std::uint8_t *data, std::size_t size)
{
    HeaderIO io;
    const char *text = reinterpret_cast<const char *>(data);
    std::size_t start = 0;
    while (start < size) {
        std::size_t end = start;
        while (end < size && text[end] != '\n')
            ++end;
        const std::size_t length = end < size ? end - start + 1 : end - start;
        if (io.write(text + start, 1, length) != length)
            return "a header line was not taken whole";
        start += length;
    }
    const QMap<QString, QString> collected = io.headers();
    for (auto it = collected.cbegin(); it != collected.cend(); ++it) {
        if (it.key() != it.key().toLower())
            return "a header name kept upper-case letters";
        if (hasWireBlankAround(it.value()))
            return "a header value kept blanks around it";
    }
    return {};
}

} // namespace FuzzTargets
