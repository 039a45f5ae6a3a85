/*
 * Unwraps a download address into the request it stands for, and checks that request before it is
 * sent. A plain address passes through as a GET. A "cova+" address keeps its authority and path
 * and takes its verb from v, its query from q, its headers from h and its body from the first b,
 * each decoded once from the outer query. fromUrl never refuses an address; isFetchable is the
 * separate check.
 */
#include "net/api/DownloadTarget.h"

#include <QByteArrayList>

namespace {

const QString WrapperPrefix = QStringLiteral("cova+");

struct RawItem
{
    QByteArray name;  // percent-encoded as on the wire
    QByteArray value; // percent-encoded as on the wire
};

// Items of an encoded query string. '+' is kept as it is: the service never
// uses it for a space, so it stays a plus after decoding.
QList<RawItem> splitItems(const QByteArray &query)
{
    QList<RawItem> items;
    // Empty pieces, from "&&" or a trailing "&", are skipped. A piece without '=' becomes a name
    // with an empty value.
    for (const QByteArray &piece : query.split('&')) {
        if (piece.isEmpty()) {
            continue;
        }
        const qsizetype equals = piece.indexOf('=');
        if (equals < 0) {
            items.append({piece, QByteArray()});
        } else {
            items.append({piece.left(equals), piece.mid(equals + 1)});
        }
    }
    return items;
}

QString decodeText(const QByteArray &encoded)
{
    return QString::fromUtf8(QByteArray::fromPercentEncoding(encoded));
}

bool hasLineBreak(const QString &text)
{
    return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n')) ||
           text.contains(QChar(0));
}

QUrl unwrappedBase(const QUrl &address, bool &unknownWrapper)
{
    // Drops the five characters of the prefix: "cova+https" gives "https".
    const QString inner = address.scheme().mid(WrapperPrefix.size());
    QUrl target;
    if (inner == QLatin1String("http") || inner == QLatin1String("https")) {
        target.setScheme(inner);
    } else {
        unknownWrapper = true;
    }
    // Only authority and path are copied. The address's query and fragment are not, and the query
    // is rebuilt from q.
    target.setAuthority(address.authority(QUrl::FullyEncoded), QUrl::StrictMode);
    target.setPath(address.path(QUrl::FullyEncoded), QUrl::StrictMode);
    return target;
}

} // namespace

DownloadTarget DownloadTarget::fromUrl(const QUrl &address)
{
    DownloadTarget target;
    if (!address.scheme().startsWith(WrapperPrefix)) {
        target.url = address;
        return target;
    }
    target.url = unwrappedBase(address, target.unknownWrapper);

    QByteArrayList query;
    bool haveBody = false;
    for (const RawItem &item : splitItems(address.query(QUrl::FullyEncoded).toLatin1())) {
        const QByteArray name = QByteArray::fromPercentEncoding(item.name);
        const QByteArray value = QByteArray::fromPercentEncoding(item.value);
        // A later v overrides an earlier one. Any value but "post", in any case, gives GET.
        if (name == "v") {
            target.method =
                QString::fromUtf8(value).compare(QLatin1String("post"), Qt::CaseInsensitive) == 0
                    ? 1
                    : 0;
        } else if (name == "q") {
            for (const RawItem &inner : splitItems(value)) {
                // The inner pairs stay encoded: q=a%3D1%26b%3D2 decodes once to a=1&b=2, which
                // becomes the query a=1&b=2.
                query << inner.name + '=' + inner.value;
            }
        } else if (name == "h") {
            for (const RawItem &inner : splitItems(value)) {
                // Header names and values are decoded a second time, to plain text.
                target.headers.append({decodeText(inner.name), decodeText(inner.value)});
            }
        } else if (name == "b" && !haveBody) {
            target.body = value;
            haveBody = true;
        }
    }
    if (!query.isEmpty()) {
        target.url.setQuery(QString::fromLatin1(query.join('&')), QUrl::StrictMode);
    }
    return target;
}

bool DownloadTarget::isFetchable() const
{
    const QString scheme = url.scheme();
    // An unknownWrapper target always fails here, because its url has no scheme.
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        return false;
    }
    if (url.host().isEmpty() || !url.isValid()) {
        return false;
    }
    for (const auto &[name, value] : headers) {
        if (name.isEmpty() || hasLineBreak(name) || hasLineBreak(value) ||
            name.contains(QLatin1Char(':'))) {
            return false;
        }
    }
    return true;
}
