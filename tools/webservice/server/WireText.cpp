/*
 * Parses the text pieces of a request: percent escapes, query strings, Cookie headers and whole
 * decimal numbers. parseQuery splits on '&' and '=' before percentDecode runs on each side, so an
 * encoded %26 or %3D stays inside its name or value. percentDecode, parseQuery and parseInteger
 * answer malformed input with an empty optional, never a partial result.
 */
#include "tools/webservice/server/WireText.h"

#include "core/base/HexDigit.h"

#include <charconv>

namespace webservice {

namespace {
// Only blanks and tabs are stripped; text made only of them gives an empty string.
std::string trimmed(const std::string &text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}
} // namespace

std::optional<std::string> percentDecode(const std::string &text)
{
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            decoded += ' ';
        } else if (c == '%') {
            // The two hex digits must both exist: "%4" at the end fails, since 0 + 2 is not below
            // a size of 2.
            if (i + 2 >= text.size())
                return std::nullopt;
            const int high = hexDigitValue(text[i + 1]);
            const int low = hexDigitValue(text[i + 2]);
            if (high < 0 || low < 0)
                return std::nullopt;
            decoded += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            decoded += c;
        }
    }
    return decoded;
}

std::optional<NamedValues> parseQuery(const std::string &query)
{
    NamedValues items;
    std::size_t start = 0;
    // Empty items, as in "a=1&&b=2", are skipped. An item without '=' gets an empty value. An
    // empty name, as in "=x", rejects the whole query. Example: "a=1&b=%41+c" gives ("a","1") and
    // ("b","A c").
    while (start < query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string::npos)
            end = query.size();
        const std::string item = query.substr(start, end - start);
        start = end + 1;
        if (item.empty())
            continue;
        const auto equals = item.find('=');
        const auto name = percentDecode(item.substr(0, equals));
        const auto value =
            percentDecode(equals == std::string::npos ? std::string() : item.substr(equals + 1));
        if (!name || !value || name->empty())
            return std::nullopt;
        items.emplace_back(*name, *value);
    }
    return items;
}

std::string cookieValue(const std::string &cookieHeader, const std::string &name)
{
    std::size_t start = 0;
    while (start < cookieHeader.size()) {
        std::size_t end = cookieHeader.find(';', start);
        if (end == std::string::npos)
            end = cookieHeader.size();
        // Pairs are split on ';' and trimmed, so "x=1; sid=ab" finds "ab" for "sid". Names are
        // matched exactly, and the first match wins.
        const std::string pair = trimmed(cookieHeader.substr(start, end - start));
        start = end + 1;
        const auto equals = pair.find('=');
        if (equals != std::string::npos && pair.substr(0, equals) == name)
            return pair.substr(equals + 1);
    }
    return {};
}

std::optional<std::int64_t> parseInteger(const std::string &text)
{
    std::int64_t value = 0;
    const char *end = text.data() + text.size();
    const auto [ptr, error] = std::from_chars(text.data(), end, value);
    // Overflow, a leading '+', blanks or trailing characters ("12a") all fail, because from_chars
    // must use up the whole text.
    if (text.empty() || error != std::errc() || ptr != end)
        return std::nullopt;
    return value;
}

} // namespace webservice
