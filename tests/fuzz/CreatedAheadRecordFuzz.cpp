#include "core/model/CreatedAheadRecord.h"
#include "tests/fuzz/FuzzTargets.h"
#include "tests/fuzz/RecordPaths.h"

#include <QByteArray>
#include <QStringList>

namespace FuzzTargets {
// The record of requests sent and documents created, as the engine reads it
// at start: every entry it takes names a place below the synced root and a
// document or a request (a creation in a parent), and writing it back
// changes nothing.
std::string createdAheadRecord(const std::uint8_t *data, std::size_t size)
{
    const QList<CreatedAheadEntry> entries = CreatedAheadRecord::parse(
        QByteArray(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size)));
    QByteArray written;
    for (const CreatedAheadEntry &entry : entries) {
        if (!staysBelowRoot(entry.path))
            return "an entry names a place outside the root";
        if (entry.documentId.isEmpty() && entry.token.isEmpty())
            return "an entry names neither a document nor a request";
        if (entry.request == CreatedAheadEntry::Request::Create && entry.parentId.isEmpty())
            return "a creation names no parent";
        written += CreatedAheadRecord::serialize(entry);
    }
    if (CreatedAheadRecord::parse(written) != entries)
        return "the entries read back differ from those written";
    return {};
}

} // namespace FuzzTargets
