#include "core/model/CreatedAheadRecord.h"
#include "tests/fuzz/FuzzTargets.h"
#include "tests/fuzz/RecordPaths.h"

#include <QByteArray>
#include <QStringList>

namespace FuzzTargets {
// The record of documents created ahead of their turn, as the engine reads
// it at start: every entry it takes names a file below the synced root and
// a document or an upload in a parent, and writing it back changes nothing.
std::string createdAheadRecord(const std::uint8_t *data, std::size_t size)
{
    const QList<CreatedAheadEntry> entries = CreatedAheadRecord::parse(
        QByteArray(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size)));
    QByteArray written;
    for (const CreatedAheadEntry &entry : entries) {
        if (!staysBelowRoot(entry.path))
            return "an entry names a place outside the root";
        if ((entry.documentId.isEmpty() && entry.token.isEmpty()) || entry.parentId.isEmpty())
            return "an entry names neither a document nor an upload, or no parent";
        written += CreatedAheadRecord::serialize(entry);
    }
    if (CreatedAheadRecord::parse(written) != entries)
        return "the entries read back differ from those written";
    return {};
}

} // namespace FuzzTargets
