#include "net/http/HeaderIO.h"

#include <QByteArray>

size_t HeaderIO::read(char *, size_t, size_t)
{
    return 0;
}

size_t HeaderIO::write(const char *data, size_t size, size_t count)
{
    const size_t length = size * count;
    const QByteArray line = QByteArray::fromRawData(data, static_cast<qsizetype>(length));
    const qsizetype colon = line.indexOf(':');
    if (line.startsWith("HTTP") && colon < 0) {
        headers_.clear();
    } else if (colon >= 0) {
        // The blanks after the colon are optional on the wire: trimming them
        // (and the line end) keeps a value that follows the colon directly.
        const QString name = QString::fromLatin1(line.left(colon)).toLower();
        const QString value = QString::fromLatin1(line.mid(colon + 1).trimmed());
        headers_.insert(name, value);
    }
    return length;
}
