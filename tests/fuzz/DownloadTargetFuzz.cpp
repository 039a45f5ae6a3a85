/*
 * Fuzz target for turning a download address into a DownloadTarget. Any target that is not
 * fetchable passes. A fetchable one must be http or https, have a host, and carry no header name
 * or value holding CR, LF or NUL.
 */
#include "net/api/DownloadTarget.h"
#include "tests/fuzz/FuzzTargets.h"

namespace FuzzTargets {
namespace {

// Any of these characters in a header would let the value begin a header line of its own.
bool hasLineBreakOrNul(const QString &text)
{
    return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n')) ||
           text.contains(QChar(u'\0'));
}

std::string check(const QUrl &address)
{
    const DownloadTarget target = DownloadTarget::fromUrl(address);
    if (!target.isFetchable())
        return {};
    const QString scheme = target.url.scheme();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return "a fetchable target that is not http or https";
    if (target.url.host().isEmpty())
        return "a fetchable target without a host";
    for (const auto &[name, value] : target.headers) {
        if (hasLineBreakOrNul(name) || hasLineBreakOrNul(value))
            return "a fetchable target adds a header line of its own";
    }
    return {};
}

} // namespace

// A download address as the web API hands it out, read both as encoded
// bytes and as text.
std::string downloadTarget(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    // The encoded reading is checked first; the text reading runs only when it finds no fault.
    std::string fault = check(QUrl::fromEncoded(bytes));
    if (fault.empty())
        fault = check(QUrl(QString::fromUtf8(bytes)));
    return fault;
}

} // namespace FuzzTargets
