#pragma once

#include "core/base/StringBlock.h"
#include "core/model/File.h"
#include "core/model/Folder.h"
#include "core/model/IdIndex.h"
#include "core/model/ModelTypes.h"

#include <QByteArrayView>
#include <QList>
#include <QString>

#include <vector>

// Reads a whole content file from memory in one pass, building the model as
// it goes: no token objects, no recursion, no copy of the text. It reads the
// shapes the content-file writer makes, with any white space, either quote
// and attributes in any order; at anything else (comments, declarations
// other than the writer's, other entities, unknown attributes or elements,
// text, bad UTF-8, a broken or truncated document, folders nested deeper
// than MaxFolderDepth) it gives up and says so, and the caller reads the
// file with the general XML reader, which decides and words the error.
class ContentFileReader
{
public:
    // Deeper than any folder chain a local path can hold (one character and
    // a separator per level within the 4,096 bytes of a Linux path).
    static constexpr int MaxFolderDepth = 2048;

    explicit ContentFileReader(QByteArrayView bytes);

    // True when the whole account was read; the rooms are then complete.
    bool read();

    // The rooms in the order the file lists them.
    const QList<RoomPtr> &rooms() const { return rooms_; }
    // Folders by id and files by document id, entered in the order the
    // file lists them (of two with one id, the later one stays). Filled
    // while each item is fresh in the cache, not in a second walk.
    IdIndex<Folder, &Folder::id> takeFolderIndex() { return std::move(folderIndex_); }
    IdIndex<File, &File::documentId> takeFileIndex() { return std::move(fileIndex_); }

private:
    struct Attribute
    {
        QByteArrayView name;
        QByteArrayView value;
        bool present;
    };

    bool readDeclaration();
    bool readRoom();
    bool readChildren(const FolderPtr &root);
    bool readFolder(std::vector<FolderPtr> &open);
    bool readFile(const FolderPtr &folder);
    bool readText(QByteArrayView raw, QString &text);
    bool readAttributes(Attribute *attributes, int count, bool &selfClosing);
    bool readEndTag(QByteArrayView name);
    bool readElementName(QByteArrayView name);
    bool skipSpace();
    bool startsWith(QByteArrayView text) const;

    const char *at_;
    const char *end_;
    QList<RoomPtr> rooms_;
    IdIndex<Folder, &Folder::id> folderIndex_;
    IdIndex<File, &File::documentId> fileIndex_;
    StringBlock strings_;
};
