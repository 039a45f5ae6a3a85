#include "core/model/ContentFileReader.h"

#include "core/base/HexDigit.h"
#include "core/model/File.h"
#include "core/model/Folder.h"
#include "core/model/Room.h"

#include <cstring>
#include <limits>
#include <type_traits>

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}

bool isNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.' || c == ':' || static_cast<unsigned char>(c) >= 0x80;
}

void appendUtf8(QByteArray &out, char32_t code)
{
    if (code < 0x80) {
        out.append(char(code));
    } else if (code < 0x800) {
        out.append(char(0xC0 | (code >> 6)));
        out.append(char(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.append(char(0xE0 | (code >> 12)));
        out.append(char(0x80 | ((code >> 6) & 0x3F)));
        out.append(char(0x80 | (code & 0x3F)));
    } else {
        out.append(char(0xF0 | (code >> 18)));
        out.append(char(0x80 | ((code >> 12) & 0x3F)));
        out.append(char(0x80 | ((code >> 6) & 0x3F)));
        out.append(char(0x80 | (code & 0x3F)));
    }
}

// A character that XML text may hold; the tab, line feed and carriage
// return only through a reference (standing for themselves, they become
// spaces in an attribute value, which is left to the general reader).
bool isPlainXmlChar(char32_t code)
{
    return (code >= 0x20 && code <= 0xD7FF) || (code >= 0xE000 && code <= 0xFFFD) ||
           (code >= 0x10000 && code <= 0x10FFFF);
}

bool isReferencedXmlChar(char32_t code)
{
    return code == 0x9 || code == 0xA || code == 0xD || isPlainXmlChar(code);
}

// One well-formed UTF-8 sequence of a plain XML character at text[i];
// advances i past it.
bool skipUtf8Char(QByteArrayView text, qsizetype &i)
{
    const auto lead = static_cast<unsigned char>(text[i]);
    int length;
    char32_t code;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return false;
    }
    if (i + length > text.size())
        return false;
    for (int k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80)
            return false;
        code = (code << 6) | (next & 0x3F);
    }
    const char32_t smallest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (code < smallest || !isPlainXmlChar(code))
        return false;
    i += length;
    return true;
}

// The character reference or predefined entity at text[i] ('&'), appended
// as UTF-8; advances i past its ';'.
bool decodeReference(QByteArrayView text, qsizetype &i, QByteArray &out)
{
    const qsizetype semicolon = text.indexOf(';', i);
    if (semicolon < 0)
        return false;
    const QByteArrayView name = text.sliced(i + 1, semicolon - i - 1);
    i = semicolon + 1;
    if (name == "amp")
        out.append('&');
    else if (name == "lt")
        out.append('<');
    else if (name == "gt")
        out.append('>');
    else if (name == "quot")
        out.append('"');
    else if (name == "apos")
        out.append('\'');
    else if (name.size() >= 2 && name[0] == '#') {
        const bool hex = name[1] == 'x';
        const QByteArrayView digits = name.sliced(hex ? 2 : 1);
        if (digits.isEmpty() || digits.size() > 7)
            return false;
        char32_t code = 0;
        for (const char c : digits) {
            const int digit = hex ? hexDigitValue(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
            if (digit < 0)
                return false;
            code = code * (hex ? 16 : 10) + char32_t(digit);
        }
        if (!isReferencedXmlChar(code))
            return false;
        appendUtf8(out, code);
    } else {
        return false;
    }
    return true;
}

// Whether raw holds printable ASCII other than '<' and '&' only: its text
// is then the bytes themselves.
bool isPlainText(QByteArrayView raw)
{
    for (const char c : raw) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b >= 0x80 || c == '<' || c == '&')
            return false;
    }
    return true;
}

// The text of an attribute value, or false when it holds something that
// only the general reader may judge.
bool toText(QByteArrayView raw, QString &text)
{
    if (isPlainText(raw)) {
        text = QString::fromLatin1(raw);
        return true;
    }
    for (const char c : raw) {
        if (static_cast<unsigned char>(c) < 0x20 || c == '<')
            return false;
    }
    QByteArray decoded;
    decoded.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size();) {
        const char c = raw[i];
        if (c == '&') {
            if (!decodeReference(raw, i, decoded))
                return false;
        } else if (static_cast<unsigned char>(c) >= 0x80) {
            const qsizetype start = i;
            if (!skipUtf8Char(raw, i))
                return false;
            decoded.append(raw.sliced(start, i - start));
        } else {
            decoded.append(c);
            ++i;
        }
    }
    text = QString::fromUtf8(decoded);
    return true;
}

// Plain decimal digits with an optional minus sign, short enough not to
// overflow T; anything else is converted as the general reader's value is.
template <typename T> bool toPlainNumber(QByteArrayView raw, T &value)
{
    const bool negative = !raw.isEmpty() && raw[0] == '-';
    const QByteArrayView digits = negative ? raw.sliced(1) : raw;
    if (digits.isEmpty() || digits.size() >= std::numeric_limits<T>::digits10)
        return false;
    T number = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return false;
        number = number * 10 + (c - '0');
    }
    value = negative ? -number : number;
    return true;
}

// The number in raw, converted as the general reader's value of the same
// text is (no number: 0).
template <typename T> bool toNumber(QByteArrayView raw, T &value)
{
    if (raw.isEmpty()) {
        value = 0;
        return true;
    }
    if (toPlainNumber(raw, value))
        return true;
    QString text;
    if (!toText(raw, text))
        return false;
    if constexpr (std::is_same_v<T, int>)
        value = QStringView(text).toInt();
    else
        value = QStringView(text).toLongLong();
    return true;
}

// Plain decimal digits up to the full width of T, as a stamp's nanoseconds
// and inode need; anything else is left to the general reader.
template <typename T> bool toWideNumber(QByteArrayView raw, T &value)
{
    const bool negative = std::is_signed_v<T> && !raw.isEmpty() && raw[0] == '-';
    const QByteArrayView digits = negative ? raw.sliced(1) : raw;
    if (digits.isEmpty() || digits.size() > std::numeric_limits<T>::digits10 + 1)
        return false;
    T number = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return false;
        const T digit = T(c - '0');
        if (__builtin_mul_overflow(number, T(10), &number))
            return false;
        if (negative ? __builtin_sub_overflow(number, digit, &number)
                     : __builtin_add_overflow(number, digit, &number))
            return false;
    }
    value = number;
    return true;
}

// The local stamp, when the file has one: its first two attributes come
// together; the change time is missing from an older program's stamps.
bool setLocalStamp(File &file, const QByteArrayView modifiedNs, const QByteArrayView inode,
                   const QByteArrayView changedNs, bool present, bool changedPresent)
{
    if (!present)
        return !changedPresent;
    DiskStamp stamp{file.size(), 0, 0, 0};
    if (!toWideNumber(modifiedNs, stamp.modifiedNs) || !toWideNumber(inode, stamp.inode))
        return false;
    if (changedPresent && !toWideNumber(changedNs, stamp.changedNs))
        return false;
    file.setLocalStamp(stamp);
    return true;
}

// The bytes of hex digits into out (raw.size() / 2 of them); false for
// anything but an even number of hex digits.
bool fromPlainHex(QByteArrayView raw, char *out)
{
    if (raw.size() % 2 != 0)
        return false;
    for (qsizetype i = 0; i < raw.size() / 2; ++i) {
        const int high = hexDigitValue(raw[2 * i]);
        const int low = hexDigitValue(raw[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        out[i] = char(high << 4 | low);
    }
    return true;
}

// The checksum of the file, as the general reader's value of the same text
// is; a SHA-1 digest in hex, as the writer writes it, without a copy of
// its own.
bool setChecksum(File &file, QByteArrayView raw)
{
    constexpr qsizetype DigestSize = 20;
    if (raw.size() == 2 * DigestSize) {
        char digest[DigestSize];
        if (fromPlainHex(raw, digest)) {
            file.setChecksum(QByteArrayView(digest, DigestSize));
            return true;
        }
    }
    QByteArray bytes(raw.size() / 2, Qt::Uninitialized);
    if (fromPlainHex(raw, bytes.data())) {
        file.setChecksum(bytes);
        return true;
    }
    QString text;
    if (!toText(raw, text))
        return false;
    file.setChecksum(QByteArray::fromHex(text.toLatin1()));
    return true;
}

// The date of the file; plain text, as the writer writes it, without a
// string of its own.
bool setDate(File &file, QByteArrayView raw)
{
    if (isPlainText(raw)) {
        file.setDate(QLatin1String(raw));
        return true;
    }
    QString text;
    if (!toText(raw, text))
        return false;
    file.setDate(text);
    return true;
}

// Short names: a plain loop beats a call to memcmp.
bool sameBytes(const char *a, const char *b, qsizetype size)
{
    for (qsizetype i = 0; i < size; ++i) {
        if (a[i] != b[i])
            return false;
    }
    return true;
}

} // namespace

ContentFileReader::ContentFileReader(QByteArrayView bytes)
    : at_(bytes.data())
    , end_(bytes.data() + bytes.size())
{}

bool ContentFileReader::read()
{
    if (!readDeclaration())
        return false;
    skipSpace();
    if (!readElementName("account"))
        return false;
    bool empty = false;
    if (!readAttributes(nullptr, 0, empty))
        return false;
    while (!empty) {
        skipSpace();
        if (startsWith("</")) {
            if (!readEndTag("account"))
                return false;
            break;
        }
        if (!readRoom())
            return false;
    }
    // The general reader stops at the end of the account element; what
    // follows is left to it unless it is white space.
    skipSpace();
    return at_ == end_;
}

bool ContentFileReader::readDeclaration()
{
    for (const QByteArrayView declaration :
         {QByteArrayView("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"),
          QByteArrayView("<?xml version=\"1.0\"?>")}) {
        if (startsWith(declaration)) {
            at_ += declaration.size();
            return true;
        }
    }
    return !startsWith("<?") && !startsWith("\xEF\xBB\xBF");
}

bool ContentFileReader::readRoom()
{
    if (!readElementName("room"))
        return false;
    Attribute attributes[] = {
        {"id", {}, false}, {"name", {}, false}, {"revision", {}, false}, {"service", {}, false}};
    bool selfClosing = false;
    if (!readAttributes(attributes, 4, selfClosing))
        return false;
    QString id;
    QString name;
    qint64 revision = 0;
    QString service;
    if (!readText(attributes[0].value, id) || !readText(attributes[1].value, name) ||
        !toNumber(attributes[2].value, revision) || !readText(attributes[3].value, service))
        return false;
    const RoomPtr room = Room::create();
    room->setId(id);
    room->setName(name);
    room->setRevision(revision);
    room->setService(service);
    rooms_.append(room);
    return selfClosing || readChildren(room->rootFolder());
}

// The children of a room's start tag, folders nested without recursion,
// up to the room's end tag.
bool ContentFileReader::readChildren(const FolderPtr &root)
{
    std::vector<FolderPtr> open{root};
    while (!open.empty()) {
        skipSpace();
        if (startsWith("</")) {
            if (!readEndTag(open.size() > 1 ? QByteArrayView("folder") : QByteArrayView("room")))
                return false;
            open.pop_back();
        } else if (readElementName("folder")) {
            if (!readFolder(open))
                return false;
        } else if (readElementName("file")) {
            if (!readFile(open.back()))
                return false;
        } else {
            return false;
        }
    }
    return true;
}

bool ContentFileReader::readFolder(std::vector<FolderPtr> &open)
{
    if (int(open.size()) > MaxFolderDepth)
        return false;
    Attribute attributes[] = {{"id", {}, false}, {"name", {}, false}};
    bool selfClosing = false;
    if (!readAttributes(attributes, 2, selfClosing))
        return false;
    QString id;
    QString name;
    if (!readText(attributes[0].value, id) || !readText(attributes[1].value, name))
        return false;
    const FolderPtr folder = Folder::create();
    folder->setId(id);
    folder->setName(name);
    open.back()->addFolder(folder);
    folderIndex_.insert(folder->id(), folder);
    if (!selfClosing)
        open.push_back(folder);
    return true;
}

bool ContentFileReader::readFile(const FolderPtr &folder)
{
    Attribute attributes[] = {{"document_id", {}, false}, {"file_id", {}, false},
                              {"name", {}, false},        {"checksum", {}, false},
                              {"size", {}, false},        {"date", {}, false},
                              {"revision", {}, false},    {"local_mtime_ns", {}, false},
                              {"local_inode", {}, false}, {"local_ctime_ns", {}, false}};
    bool selfClosing = false;
    if (!readAttributes(attributes, 10, selfClosing))
        return false;
    QString documentId;
    qint64 id = 0;
    QString name;
    qint64 size = 0;
    int revision = 0;
    if (!readText(attributes[0].value, documentId) || !toNumber(attributes[1].value, id) ||
        !readText(attributes[2].value, name) || !toNumber(attributes[4].value, size) ||
        !toNumber(attributes[6].value, revision))
        return false;
    const FilePtr file = File::create();
    if (!setChecksum(*file, attributes[3].value) || !setDate(*file, attributes[5].value))
        return false;
    file->setDocumentId(documentId);
    file->setId(id);
    file->setFilename(name);
    file->setSize(size);
    file->setRevision(revision);
    if (!setLocalStamp(*file, attributes[7].value, attributes[8].value, attributes[9].value,
                       attributes[7].present || attributes[8].present, attributes[9].present))
        return false;
    folder->addFile(file);
    fileIndex_.insert(file->documentId(), file);
    if (selfClosing)
        return true;
    skipSpace();
    return readEndTag("file");
}

// The text of a value kept in the model: plain text shares a block with
// its neighbours, instead of an allocation per name and id.
bool ContentFileReader::readText(QByteArrayView raw, QString &text)
{
    if (!isPlainText(raw))
        return toText(raw, text);
    text = strings_.fromLatin1(raw);
    return true;
}

// The attributes of a start tag whose name was read, up to its end; only
// the given names may appear, each once. Without attributes, count is 0.
bool ContentFileReader::readAttributes(Attribute *attributes, int count, bool &selfClosing)
{
    int expected = 0;
    for (;;) {
        const bool spaced = skipSpace();
        if (startsWith("/>")) {
            at_ += 2;
            selfClosing = true;
            return true;
        }
        if (startsWith(">")) {
            ++at_;
            selfClosing = false;
            return true;
        }
        if (!spaced)
            return false;
        const char *nameStart = at_;
        while (at_ != end_ && isNameChar(*at_))
            ++at_;
        const qsizetype nameSize = at_ - nameStart;
        // The writer's order first: the next attribute is usually the one
        // after the last.
        Attribute *found = nullptr;
        for (int k = 0; k < count && !found; ++k) {
            Attribute &candidate = attributes[(expected + k) % count];
            if (candidate.name.size() == nameSize &&
                sameBytes(nameStart, candidate.name.data(), nameSize))
                found = &candidate;
        }
        if (!found || found->present)
            return false;
        skipSpace();
        if (!startsWith("="))
            return false;
        ++at_;
        skipSpace();
        if (at_ == end_ || (*at_ != '"' && *at_ != '\''))
            return false;
        const char quote = *at_++;
        // Values are short: a plain loop beats a call to memchr.
        const char *close = at_;
        while (close != end_ && *close != quote)
            ++close;
        if (close == end_)
            return false;
        found->value = QByteArrayView(at_, close - at_);
        found->present = true;
        expected = int(found - attributes) + 1;
        at_ = close + 1;
    }
}

bool ContentFileReader::readEndTag(QByteArrayView name)
{
    if (!startsWith("</"))
        return false;
    at_ += 2;
    if (!startsWith(name))
        return false;
    at_ += name.size();
    skipSpace();
    if (!startsWith(">"))
        return false;
    ++at_;
    return true;
}

// A start tag of that name at the cursor: consumes '<' and the name.
bool ContentFileReader::readElementName(QByteArrayView name)
{
    if (end_ - at_ < name.size() + 2 || *at_ != '<' ||
        !sameBytes(at_ + 1, name.data(), name.size()))
        return false;
    const char after = at_[1 + name.size()];
    if (!isSpace(after) && after != '/' && after != '>')
        return false;
    at_ += 1 + name.size();
    return true;
}

bool ContentFileReader::skipSpace()
{
    const char *start = at_;
    while (at_ != end_ && isSpace(*at_))
        ++at_;
    return at_ != start;
}

bool ContentFileReader::startsWith(QByteArrayView text) const
{
    return end_ - at_ >= text.size() && sameBytes(at_, text.data(), text.size());
}
