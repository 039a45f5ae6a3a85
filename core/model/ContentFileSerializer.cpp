/*
 * Writes an account's rooms, folders and files as one XML document in a single growing byte
 * buffer, in the shape the content-file reader expects. serialize estimates the size from the
 * folder trees, writes the declaration and the account element, and hands each room's root folder
 * to writeChildrenAndClose. That function writes sub-folders recursively before a folder's own
 * files, and each file becomes one self-closing element. Text values go through putEscaped, and
 * numbers are written with std::to_chars.
 */
#include "core/model/ContentFileSerializer.h"

#include "core/model/AccountContent.h"
#include "core/model/File.h"
#include "core/model/Folder.h"
#include "core/model/Room.h"

#include <QStringView>

#include <charconv>
#include <cstring>

namespace {

// A cursor into one buffer that doubles when full: the document is made of
// millions of short pieces, too many for an append call each.
class Output
{
public:
    // The buffer gets at least 64 bytes even when the estimate is zero or negative.
    explicit Output(qsizetype reserve)
        : buffer_(qMax<qsizetype>(reserve, 64), Qt::Uninitialized)
    {}

    void put(const char *bytes, qsizetype count)
    {
        // room may reallocate, so the returned pointer is valid only until the next call that
        // writes.
        char *at = room(count);
        std::memcpy(at, bytes, static_cast<size_t>(count));
        used_ += count;
    }
    // N counts the literal's closing zero, which is not written: "&lt;" has N = 5 and puts 4
    // bytes.
    template <qsizetype N> void put(const char (&literal)[N]) { put(literal, N - 1); }
    void put(char c)
    {
        *room(1) = c;
        ++used_;
    }

    void putNumber(qint64 value)
    {
        // 24 bytes hold any qint64 (19 digits and a sign) and, in putUnsigned, any quint64 (20
        // digits).
        char *at = room(24);
        // to_chars returns the end of what it wrote, so the difference is the length: -42 adds 3.
        used_ += std::to_chars(at, at + 24, value).ptr - at;
    }

    void putUnsigned(quint64 value)
    {
        char *at = room(24);
        used_ += std::to_chars(at, at + 24, value).ptr - at;
    }

    void putHex(const QByteArray &bytes)
    {
        static const char digits[] = "0123456789abcdef";
        // Two lower-case hex digits per byte, high nibble first; a 20-byte digest becomes 40
        // characters.
        char *at = room(bytes.size() * 2);
        for (const char byte : bytes) {
            const auto b = static_cast<unsigned char>(byte);
            *at++ = digits[b >> 4];
            *at++ = digits[b & 0xF];
        }
        used_ += bytes.size() * 2;
    }

    void indent(int depth)
    {
        // Four spaces per level: depth 3 gives 12.
        char *at = room(depth * 4);
        std::memset(at, ' ', static_cast<size_t>(depth) * 4);
        used_ += depth * 4;
    }

    QByteArray take()
    {
        // After doubling, the buffer is longer than what was written, and the unwritten tail is
        // cut off.
        buffer_.truncate(used_);
        return std::move(buffer_);
    }

private:
    char *room(qsizetype count)
    {
        // Doubling keeps the number of reallocations small; a piece larger than the double wins.
        // With 64 bytes, 60 of them used and 100 to put, the buffer grows to 160.
        if (used_ + count > buffer_.size())
            buffer_.resize(qMax(buffer_.size() * 2, used_ + count));
        return buffer_.data() + used_;
    }

    QByteArray buffer_;
    qsizetype used_ = 0;
};

// Called only for code points of 0x80 and above, so there is no one-byte form. U+00E9 becomes C3
// A9.
void putUtf8(Output &out, char32_t code)
{
    char bytes[4];
    qsizetype count;
    if (code < 0x800) {
        bytes[0] = char(0xC0 | (code >> 6));
        bytes[1] = char(0x80 | (code & 0x3F));
        count = 2;
    } else if (code < 0x10000) {
        bytes[0] = char(0xE0 | (code >> 12));
        bytes[1] = char(0x80 | ((code >> 6) & 0x3F));
        bytes[2] = char(0x80 | (code & 0x3F));
        count = 3;
    } else {
        bytes[0] = char(0xF0 | (code >> 18));
        bytes[1] = char(0x80 | ((code >> 12) & 0x3F));
        bytes[2] = char(0x80 | ((code >> 6) & 0x3F));
        bytes[3] = char(0x80 | (code & 0x3F));
        count = 4;
    }
    out.put(bytes, count);
}

// Attribute text in UTF-8, escaped as the streaming writer escapes it.
void putEscaped(Output &out, QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const char16_t u = c.unicode();
        if (u >= 0x80) {
            // A surrogate pair becomes one 4-byte sequence: D83D DE00 is U+1F600.
            if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
                putUtf8(out, QChar::surrogateToUcs4(c, text[i + 1]));
                ++i;
            } else if (c.isSurrogate()) {
                out.put('?'); // half a pair has no UTF-8 form
            } else {
                putUtf8(out, u);
            }
            continue;
        }
        switch (u) {
        case u'<':
            out.put("&lt;");
            break;
        case u'>':
            out.put("&gt;");
            break;
        case u'&':
            out.put("&amp;");
            break;
        // The apostrophe is not escaped, because values are always written between double quotes.
        case u'"':
            out.put("&quot;");
            break;
        // A literal tab, line feed or carriage return in an attribute value is read back as a
        // space, so these are written as references to survive the round trip.
        case u'\t':
            out.put("&#9;");
            break;
        case u'\n':
            out.put("&#10;");
            break;
        case u'\r':
            out.put("&#13;");
            break;
        default:
            // Other control characters cannot stand in XML: left out, as
            // the streaming writer leaves them out.
            if (u >= 0x20)
                out.put(char(u));
        }
    }
}

template <qsizetype N> void attribute(Output &out, const char (&name)[N], QStringView value)
{
    out.put(' ');
    out.put(name);
    out.put("=\"");
    putEscaped(out, value);
    out.put('"');
}

template <qsizetype N> void attribute(Output &out, const char (&name)[N], qint64 value)
{
    out.put(' ');
    out.put(name);
    out.put("=\"");
    out.putNumber(value);
    out.put('"');
}

void writeFile(Output &out, const File &file, int depth)
{
    out.indent(depth);
    out.put("<file");
    attribute(out, "document_id", file.documentId());
    attribute(out, "file_id", file.id());
    attribute(out, "name", file.filename());
    // The checksum is bytes, not text, and is written as hex rather than through attribute.
    out.put(" checksum=\"");
    out.putHex(file.checksum());
    out.put('"');
    attribute(out, "size", file.size());
    attribute(out, "date", file.date());
    attribute(out, "revision", file.revision());
    // Readers before the stamp pass over these attributes (the fast reader
    // leaves the file to the general one, which ignores them).
    if (const DiskStamp stamp = file.localStamp(); stamp.isSet()) {
        attribute(out, "local_mtime_ns", stamp.modifiedNs);
        // The inode is written through putUnsigned, which takes the full unsigned 64-bit range.
        out.put(" local_inode=\"");
        out.putUnsigned(stamp.inode);
        out.put('"');
        // A change time of 0 is left out; the reader's setLocalStamp also leaves it 0 when the
        // attribute is missing.
        if (stamp.changedNs != 0)
            attribute(out, "local_ctime_ns", stamp.changedNs);
    }
    out.put("/>\n");
}

// The children of a room or folder whose start tag is open: sub-folders
// first, then files; then the element's end at depth.
template <qsizetype N>
void writeChildrenAndClose(Output &out, const Folder &folder, int depth, const char (&element)[N])
{
    const QList<FolderPtr> subFolders = folder.subFolders();
    const QList<FilePtr> files = folder.files();
    // An empty folder or room closes its own start tag, and no end tag follows.
    if (subFolders.isEmpty() && files.isEmpty()) {
        out.put("/>\n");
        return;
    }
    out.put(">\n");
    for (const FolderPtr &sub : subFolders) {
        out.indent(depth + 1);
        out.put("<folder");
        attribute(out, "id", sub->id());
        attribute(out, "name", sub->name());
        // The sub-folder's start tag is still open here, and the recursive call either closes it
        // or self-closes it.
        writeChildrenAndClose(out, *sub, depth + 1, "folder");
    }
    for (const FilePtr &file : files)
        writeFile(out, *file, depth + 1);
    out.indent(depth);
    out.put("</");
    out.put(element);
    out.put(">\n");
}

// Enough for the whole document at once, so that it rarely has to grow.
qsizetype estimatedSize(const Folder &folder)
{
    // 256 bytes for the folder and for each file: a root with 3 files and one empty sub-folder
    // gives 256 + 768 + 256 = 1280.
    qsizetype size = 256 + 256 * folder.files().size();
    for (const FolderPtr &sub : folder.subFolders())
        size += estimatedSize(*sub);
    return size;
}

} // namespace

QByteArray ContentFileSerializer::serialize(const AccountContent &content)
{
    const QList<RoomPtr> rooms = content.rooms();
    // The first 128 bytes cover the declaration and the account tags.
    qsizetype estimate = 128;
    for (const RoomPtr &room : rooms)
        estimate += estimatedSize(*room->rootFolder());
    Output out(estimate);
    out.put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    // With no rooms the account element self-closes, which the reader accepts without looking for
    // children.
    if (rooms.isEmpty()) {
        out.put("<account/>\n");
        return out.take();
    }
    out.put("<account>\n");
    for (const RoomPtr &room : rooms) {
        out.indent(1);
        out.put("<room");
        attribute(out, "id", room->id());
        attribute(out, "name", room->name());
        attribute(out, "revision", room->revision());
        attribute(out, "service", room->service());
        // Rooms sit at depth 1, so their children are indented at depth 2.
        writeChildrenAndClose(out, *room->rootFolder(), 1, "room");
    }
    out.put("</account>\n");
    return out.take();
}
