#include "core/base/VPath.h"
#include "core/model/MovedAsideRecord.h"
#include "tests/fuzz/FuzzTargets.h"
#include "tests/fuzz/RecordPaths.h"

#include <QByteArray>
#include <QStringList>

namespace FuzzTargets {
// The record of items moved aside, as the engine reads it at start: every
// entry it takes names places below the synced root, the item waiting beside
// its own place under a temporary name, and writing it back changes nothing.
std::string movedAsideRecord(const std::uint8_t *data, std::size_t size)
{
    const QList<MovedAsideEntry> entries = MovedAsideRecord::parse(
        QByteArray(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size)));
    for (const MovedAsideEntry &entry : entries) {
        if (!staysBelowRoot(entry.aside) || !staysBelowRoot(entry.own) ||
            (!entry.target.isEmpty() && !staysBelowRoot(entry.target)))
            return "an entry names a place outside the root";
        if (!MovedAsideRecord::isAsideName(VPath::fileName(entry.aside)) ||
            VPath::dirName(entry.aside) != VPath::dirName(entry.own))
            return "an entry's item does not wait beside its own place";
    }
    if (MovedAsideRecord::parse(MovedAsideRecord::serialize(entries)) != entries)
        return "the entries read back differ from those written";
    return {};
}

} // namespace FuzzTargets
