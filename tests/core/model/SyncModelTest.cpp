/*
 * Tests the sync model: rooms, folders and files held in an AccountContent, and the LocalFile
 * items that mirror them on disk. It checks name comparison through namesEqual and nameKey, parent
 * fields and paths, and two-way links between local items and records. It also checks id lookups
 * that discard stale entries, name indexes that stay true across renames and moves, refusal of
 * cycles, debug text, and modification dates in UTC. Tree builds the room R / folder A / folder B
 * / x.txt layout that several tests share, and expectedMatch gives the slow reference answer that
 * the indexed finders are compared against.
 */
#include "core/model/AccountContent.h"
#include "core/model/File.h"
#include "core/model/Folder.h"
#include "core/model/LocalFile.h"
#include "core/model/NameKey.h"
#include "core/model/Room.h"

#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ctime>
#include <fcntl.h>
#include <memory>
#include <random>
#include <sys/stat.h>

namespace {

RoomPtr makeRoom(const QString &id, const QString &name)
{
    RoomPtr room = Room::create();
    room->setId(id);
    room->setName(name);
    return room;
}

FolderPtr makeFolder(const QString &id, const QString &name)
{
    FolderPtr folder = Folder::create();
    folder->setId(id);
    folder->setName(name);
    return folder;
}

FilePtr makeFile(const QString &documentId, const QString &name)
{
    FilePtr file = File::create();
    file->setDocumentId(documentId);
    file->setFilename(name);
    return file;
}

// Only the name is set. For a top item, that name is the full disk path, as the fullPath checks
// show.
LocalFilePtr makeItem(const QString &name)
{
    LocalFilePtr item = LocalFile::create();
    item->setName(name);
    return item;
}

// Room R holding folder A holding folder B holding x.txt, inside a content.
struct Tree
{
    AccountContent content;
    RoomPtr room = makeRoom(QStringLiteral("r1"), QStringLiteral("R"));
    FolderPtr a = makeFolder(QStringLiteral("fa"), QStringLiteral("A"));
    FolderPtr b = makeFolder(QStringLiteral("fb"), QStringLiteral("B"));
    FilePtr x = makeFile(QStringLiteral("dx"), QStringLiteral("x.txt"));

    // The tree is built first and the room is added to the content last. After that, the content
    // answers findFolder("fb") and findFile("dx").
    Tree()
    {
        b->addFile(x);
        a->addFolder(b);
        room->rootFolder()->addFolder(a);
        content.addRoom(room);
    }
};

// namesEqual and nameKey equality must agree on every pair. Case folding and compatibility
// normalisation join composed and decomposed accents, the fi ligature, full-width letters and
// Greek capital and small sigma. A missing accent or a trailing space keeps names apart.
TEST(NamesEqual, OneKeyDecidesEquality)
{
    const struct
    {
        QString a;
        QString b;
        bool equal;
    } cases[] = {
        {QStringLiteral("Report.TXT"), QStringLiteral("report.txt"), true},
        {QStringLiteral("caf\u00e9"), QStringLiteral("cafe\u0301"), true}, // NFC against NFD
        {QStringLiteral("CAF\u00c9"), QStringLiteral("cafe\u0301"), true}, // and case
        {QStringLiteral("\ufb01le"), QStringLiteral("file"), true},   // ligature (compatibility)
        {QStringLiteral("\uff21\uff22"), QStringLiteral("ab"), true}, // full-width letters
        {QStringLiteral("\u03a3\u03bf\u03c6"), QStringLiteral("\u03c3\u03bf\u03c6"), true}, // Greek
        {QStringLiteral("a"), QStringLiteral("b"), false},
        {QStringLiteral("cafe"), QStringLiteral("caf\u00e9"), false},
        {QStringLiteral("a "), QStringLiteral("a"), false},
        {QString(), QString(), true},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(namesEqual(c.a, c.b), c.equal) << c.a.toStdString() << " / " << c.b.toStdString();
        EXPECT_EQ(nameKey(c.a) == nameKey(c.b), c.equal) << c.a.toStdString();
    }
}

// Parent type text is read without regard to case, and "Rooms" does not match. Numbers 1 and 2 map
// to Folder and Room, and an unknown number gives an empty string.
TEST(ModelTypes, ParentTypeTextAndDefaults)
{
    EXPECT_EQ(parentTypeFromString(QStringLiteral("room")), ParentType::Room);
    EXPECT_EQ(parentTypeFromString(QStringLiteral("FOLDER")), ParentType::Folder);
    EXPECT_EQ(parentTypeFromString(QStringLiteral("Rooms")), ParentType::None);
    EXPECT_EQ(parentTypeToString(1), QStringLiteral("Folder"));
    EXPECT_EQ(parentTypeToString(2), QStringLiteral("Room"));
    EXPECT_EQ(parentTypeToString(5), QString());
    EXPECT_EQ(appendChar(QStringLiteral("a"), '/'), QStringLiteral("a/"));

    const FilePtr file = File::create();
    // A new File starts with size -1 and is downloadable and updatable. A new Folder supports
    // sub-folders and is writable. self() gives back the same shared pointer.
    EXPECT_EQ(file->size(), -1);
    EXPECT_EQ(file->flags(), FileFlags::Downloadable | FileFlags::Updatable);
    EXPECT_EQ(Folder::create()->flags(), FolderFlags::SupportsSubfolders | FolderFlags::Writable);
    EXPECT_EQ(file->self(), file);
}

// Paths join names from the room down with '/'. A folder directly under the room's root reports
// the room id and type Room as its parent, while deeper ones report the folder id and type Folder.
TEST(SyncModel, PathsAndParentFields)
{
    Tree t;
    EXPECT_EQ(t.b->path(), QStringLiteral("R/A/B"));
    EXPECT_EQ(t.x->path(), QStringLiteral("R/A/B/x.txt"));
    EXPECT_EQ(t.a->parentId(), QStringLiteral("r1"));
    EXPECT_EQ(t.a->parentType(), ParentType::Room);
    EXPECT_EQ(t.b->parentId(), QStringLiteral("fa"));
    EXPECT_EQ(t.b->parentType(), ParentType::Folder);
    EXPECT_EQ(t.x->room(), t.room);
    EXPECT_EQ(t.b->content(), &t.content);
    EXPECT_TRUE(t.room->rootFolder()->isRoot());
    EXPECT_FALSE(t.a->isRoot());
    EXPECT_TRUE(t.x->isDescendantOf(t.a));
    EXPECT_TRUE(t.b->isDescendantOf(t.room->rootFolder()));
    EXPECT_FALSE(t.a->isDescendantOf(t.b));
    EXPECT_FALSE(t.room->rootFolder()->isDescendantOf(t.a));

    // Into the room's root folder, then down into a sub-folder.
    const FilePtr y = makeFile(QStringLiteral("dy"), QStringLiteral("y"));
    t.room->rootFolder()->addFile(y);
    EXPECT_EQ(y->parentId(), QStringLiteral("r1"));
    EXPECT_EQ(y->parentType(), ParentType::Room);
    // takeFile moves y from the root into B. Its parent fields change to B's, the root no longer
    // lists it, and the content still finds it by id.
    t.b->takeFile(y);
    EXPECT_EQ(y->parentId(), QStringLiteral("fb"));
    EXPECT_EQ(y->parentType(), ParentType::Folder);
    EXPECT_EQ(y->folder(), t.b);
    EXPECT_TRUE(t.room->rootFolder()->files().isEmpty());
    EXPECT_EQ(t.content.findFile(QStringLiteral("dy")), y);

    // The local side mirrors it.
    const LocalFilePtr root = makeItem(QStringLiteral("/sync/Corvane"));
    LocalFilePtr item = root;
    for (const char *name : {"R", "A", "B", "x.txt"}) {
        const LocalFilePtr child = makeItem(QString::fromUtf8(name));
        item->addChild(child);
        item = child;
    }
    EXPECT_EQ(item->fullPath(), QStringLiteral("/sync/Corvane/R/A/B/x.txt"));
    EXPECT_TRUE(item->isDescendantOf(root));
    EXPECT_FALSE(root->isDescendantOf(item));
    EXPECT_FALSE(root->isDescendantOf(root));
}

// setFile keeps both ends in step. Linking a file to a new item clears the old item, linking an
// item to a new file clears the old file, and null clears both.
TEST(SyncModel, LinksGoBothWaysAndMoveWhole)
{
    const LocalFilePtr first = makeItem(QStringLiteral("a"));
    const LocalFilePtr second = makeItem(QStringLiteral("b"));
    const FilePtr f1 = makeFile(QStringLiteral("d1"), QStringLiteral("a"));
    const FilePtr f2 = makeFile(QStringLiteral("d2"), QStringLiteral("b"));

    first->setFile(f1);
    EXPECT_EQ(first->file(), f1);
    EXPECT_EQ(f1->localFile(), first);

    // The file moves to a second item: the first loses it.
    second->setFile(f1);
    EXPECT_EQ(f1->localFile(), second);
    EXPECT_EQ(first->file(), nullptr);

    // The item takes a second file: the first file loses its item.
    second->setFile(f2);
    EXPECT_EQ(f1->localFile(), nullptr);
    EXPECT_EQ(f2->localFile(), second);
    second->setFile(nullptr);
    EXPECT_EQ(f2->localFile(), nullptr);
    EXPECT_EQ(second->file(), nullptr);

    // A room link carries the root folder with it, and a null room drops both.
    const RoomPtr room = makeRoom(QStringLiteral("r"), QStringLiteral("R"));
    // setRoom also links the room's root folder, so the item's folder() is that root.
    // enclosingFolder on a child climbs to it, and on an unlinked item with no parent it is null.
    first->setRoom(room);
    EXPECT_EQ(room->localFile(), first);
    EXPECT_EQ(first->folder(), room->rootFolder());
    EXPECT_EQ(room->rootFolder()->localFile(), first);
    EXPECT_EQ(enclosingFolder(makeItem(QStringLiteral("orphan"))), nullptr);
    first->addChild(second);
    EXPECT_EQ(enclosingFolder(second), room->rootFolder());
    first->setRoom(nullptr);
    EXPECT_EQ(room->localFile(), nullptr);
    EXPECT_EQ(room->rootFolder()->localFile(), nullptr);
    EXPECT_EQ(first->folder(), nullptr);

    // A record that goes away reads as null from the item.
    {
        const FolderPtr transient = makeFolder(QStringLiteral("t"), QStringLiteral("T"));
        first->setFolder(transient);
        EXPECT_EQ(first->folder(), transient);
    }
    EXPECT_EQ(first->folder(), nullptr);
}

// When the AccountContent that held a room is destroyed, owner() and content() must read null. The
// room stays usable, and files can still be added to its folders.
TEST(SyncModel, RoomOutlivingItsContentHasNoOwner)
{
    RoomPtr room = makeRoom(QStringLiteral("r"), QStringLiteral("R"));
    const FolderPtr sub = makeFolder(QStringLiteral("f"), QStringLiteral("F"));
    room->rootFolder()->addFolder(sub);
    {
        auto content = std::make_unique<AccountContent>();
        content->addRoom(room);
        EXPECT_EQ(room->owner(), content.get());
        EXPECT_EQ(sub->content(), content.get());
    }
    // Under AddressSanitizer, reaching the freed content here would fail.
    EXPECT_EQ(room->owner(), nullptr);
    EXPECT_EQ(sub->content(), nullptr);
    sub->addFile(makeFile(QStringLiteral("d"), QStringLiteral("n")));
    EXPECT_EQ(sub->files().size(), 1);

    // A room moved to a second content keeps that owner when the first goes.
    AccountContent kept;
    {
        AccountContent temporary;
        temporary.addRoom(room);
        kept.addRoom(room);
    }
    EXPECT_EQ(room->owner(), &kept);
    EXPECT_EQ(kept.findFolder(QStringLiteral("f")), sub);
}

// findParentFolder maps a room id with type Room to that room's root folder, and a folder id with
// type Folder to that folder. An unknown id gives null.
TEST(SyncModel, IdLookupsDropStaleEntries)
{
    Tree t;
    const FolderPtr root = t.room->rootFolder();
    EXPECT_EQ(t.content.findFolder(QStringLiteral("fb")), t.b);
    EXPECT_EQ(t.content.findFile(QStringLiteral("dx")), t.x);
    EXPECT_EQ(t.content.findFolder(QString()), nullptr); // root folders are never entered
    EXPECT_EQ(t.content.findParentFolder(QStringLiteral("r1"), ParentType::Room), root);
    EXPECT_EQ(t.content.findParentFolder(QStringLiteral("fa"), ParentType::Folder), t.a);
    EXPECT_EQ(t.content.findParentFolder(QStringLiteral("nope"), ParentType::Room), nullptr);

    // Another tree's copy of the same folders finds this tree's.
    const RoomPtr other = makeRoom(QStringLiteral("r1"), QStringLiteral("R"));
    // findSameFolder and isSameFolder match across trees by id. The root folders of rooms with
    // equal ids count as the same, while a root and a sub-folder never do.
    EXPECT_EQ(t.content.findSameFolder(other->rootFolder()), root);
    const FolderPtr copyOfA = makeFolder(QStringLiteral("fa"), QStringLiteral("A"));
    other->rootFolder()->addFolder(copyOfA);
    EXPECT_EQ(t.content.findSameFolder(copyOfA), t.a);
    EXPECT_TRUE(root->isSameFolder(other->rootFolder()));
    EXPECT_TRUE(t.a->isSameFolder(copyOfA));
    EXPECT_FALSE(root->isSameFolder(t.a));

    // Removing A leaves entries of B and x behind; lookups erase them.
    root->removeFolder(t.a);
    EXPECT_EQ(t.a->parentFolder(), nullptr);
    EXPECT_EQ(t.a->room(), nullptr);
    EXPECT_FALSE(t.content.foldersById().contains(QStringLiteral("fa")));
    EXPECT_TRUE(t.content.foldersById().contains(QStringLiteral("fb")));
    EXPECT_EQ(t.content.findFolder(QStringLiteral("fb")), nullptr);
    EXPECT_FALSE(t.content.foldersById().contains(QStringLiteral("fb")));
    EXPECT_EQ(t.content.findFile(QStringLiteral("dx")), nullptr);
    EXPECT_FALSE(t.content.filesById().contains(QStringLiteral("dx")));
}

TEST(SyncModel, RemovedRoomAndClearedContentAnswerNothing)
{
    Tree t;
    // removeRoom leaves the index entries in place, but lookups reject anything outside an owned
    // room, so fa is still listed yet not found.
    t.content.removeRoom(t.room);
    EXPECT_EQ(t.room->owner(), nullptr);
    EXPECT_TRUE(t.content.foldersById().contains(QStringLiteral("fa"))); // not touched
    EXPECT_EQ(t.content.findFolder(QStringLiteral("fa")), nullptr);
    EXPECT_EQ(t.content.findFile(QStringLiteral("dx")), nullptr);
    EXPECT_EQ(t.content.findRoom(QStringLiteral("r1")), nullptr);

    // Adding the room back makes its entries answer again. clear then empties the rooms, drops
    // ownership and leaves no lookup answering.
    t.content.addRoom(t.room);
    EXPECT_EQ(t.content.findFile(QStringLiteral("dx")), t.x);
    t.content.clear();
    EXPECT_TRUE(t.content.rooms().isEmpty());
    EXPECT_EQ(t.room->owner(), nullptr);
    EXPECT_EQ(t.content.findFile(QStringLiteral("dx")), nullptr);
    EXPECT_EQ(t.content.findRoomByName(QStringLiteral("R")), nullptr);
}

TEST(SyncModel, IdChangesAndMovesKeepIdLookupsTrue)
{
    Tree t;
    // An id changed after indexing no longer answers under the old one.
    t.b->setId(QStringLiteral("fb2"));
    EXPECT_EQ(t.content.findFolder(QStringLiteral("fb")), nullptr);
    EXPECT_EQ(t.content.findFolder(QStringLiteral("fb2")), nullptr); // not indexed yet
    t.content.rebuildIndex();
    EXPECT_EQ(t.content.findFolder(QStringLiteral("fb2")), t.b);
    t.x->setDocumentId(QStringLiteral("dx2"));
    EXPECT_EQ(t.content.findFile(QStringLiteral("dx")), nullptr);

    // A subtree moved with takeFolder stays found; one moved to another
    // content is found there only.
    t.room->rootFolder()->takeFolder(t.b);
    EXPECT_EQ(t.content.findFolder(QStringLiteral("fb2")), t.b);
    EXPECT_EQ(t.b->path(), QStringLiteral("R/B"));
    AccountContent other;
    const RoomPtr room2 = makeRoom(QStringLiteral("r2"), QStringLiteral("S"));
    other.addRoom(room2);
    room2->rootFolder()->takeFolder(t.b);
    other.indexFolderTree(t.b);
    EXPECT_EQ(other.findFolder(QStringLiteral("fb2")), t.b);
    EXPECT_EQ(t.content.findFolder(QStringLiteral("fb2")), nullptr);
    EXPECT_EQ(t.b->parentId(), QStringLiteral("r2"));
}

TEST(SyncModel, SwapContentRebindsRootFolders)
{
    const RoomPtr one = makeRoom(QStringLiteral("1"), QStringLiteral("One"));
    const RoomPtr two = makeRoom(QStringLiteral("2"), QStringLiteral("Two"));
    const FolderPtr rootOne = one->rootFolder();
    const FolderPtr rootTwo = two->rootFolder();
    rootOne->addFolder(makeFolder(QStringLiteral("f"), QStringLiteral("F")));
    one->setListed(true);
    // swapContent exchanges the root folders and the listed flag, and rebinds each root to its new
    // room. Paths under rootOne therefore now start with Two, and rootOne is still a root.
    one->swapContent(two);
    EXPECT_FALSE(one->listed());
    EXPECT_TRUE(two->listed());
    EXPECT_EQ(one->rootFolder(), rootTwo);
    EXPECT_EQ(two->rootFolder(), rootOne);
    EXPECT_EQ(rootOne->room(), two);
    EXPECT_EQ(rootTwo->room(), one);
    EXPECT_TRUE(rootOne->isRoot());
    EXPECT_EQ(rootOne->findSubFolder(QStringLiteral("f"))->path(), QStringLiteral("Two/F"));
}

TEST(SyncModel, RefusesCycles)
{
    Tree t;
    // addFolder and addChild return false for a move that would put a node inside itself or one of
    // its own descendants. A refused move leaves A where it was.
    EXPECT_FALSE(t.b->addFolder(t.a));
    EXPECT_FALSE(t.a->addFolder(t.a));
    EXPECT_EQ(t.a->parentFolder(), t.room->rootFolder());
    const LocalFilePtr top = makeItem(QStringLiteral("/top"));
    const LocalFilePtr child = makeItem(QStringLiteral("c"));
    ASSERT_TRUE(top->addChild(child));
    EXPECT_FALSE(child->addChild(top));
    EXPECT_FALSE(top->addChild(top));
}

TEST(SyncModel, FindChildByPathIgnoresCaseAndNormalisation)
{
    const LocalFilePtr root = makeItem(QStringLiteral("/sync"));
    const LocalFilePtr a = makeItem(QStringLiteral("Caf\u00e9"));
    const LocalFilePtr b = makeItem(QStringLiteral("Notes.TXT"));
    root->addChild(a);
    a->addChild(b);
    // findChild follows a relative path split at '/', matching each part by nameKey.
    EXPECT_EQ(root->findChild(QStringLiteral("cafe\u0301/notes.txt")), b);
    EXPECT_EQ(root->findChild(QStringLiteral("CAF\u00c9")), a);
    // A name that differs in letters, an empty path, a leading slash and a path that goes past a
    // leaf all find nothing.
    EXPECT_EQ(root->findChild(QStringLiteral("cafe/notes.txt")), nullptr);
    EXPECT_EQ(root->findChild(QString()), nullptr);
    EXPECT_EQ(root->findChild(QStringLiteral("/caf\u00e9")), nullptr);
    EXPECT_EQ(root->findChild(QStringLiteral("caf\u00e9/notes.txt/deeper")), nullptr);
}

TEST(SyncModel, NamesDifferingOnlyInCaseAreBothHeld)
{
    const LocalFilePtr root = makeItem(QStringLiteral("/sync"));
    const LocalFilePtr upper = makeItem(QStringLiteral("Report.txt"));
    const LocalFilePtr lower = makeItem(QStringLiteral("report.txt"));
    const LocalFilePtr composed = makeItem(QStringLiteral("\u00e9"));
    const LocalFilePtr decomposed = makeItem(QStringLiteral("e\u0301"));
    for (const auto &item : {upper, lower, composed, decomposed})
        root->addChild(item);
    // Children whose names share a key are all kept, and countChildrenNamed counts every one of
    // them.
    EXPECT_EQ(root->children().size(), 4);
    EXPECT_EQ(root->countChildrenNamed(QStringLiteral("REPORT.TXT")), 2);
    // The exact name wins; any other spelling gets the first in order.
    EXPECT_EQ(root->findChild(QStringLiteral("report.txt")), lower);
    EXPECT_EQ(root->findChild(QStringLiteral("Report.txt")), upper);
    EXPECT_EQ(root->findChild(QStringLiteral("REPORT.txt")), upper);
    EXPECT_EQ(root->findChild(QStringLiteral("e\u0301")), decomposed);
    EXPECT_EQ(root->findChild(QStringLiteral("\u00e9")), composed);

    // With upper removed, any spelling of the name reaches lower, which is now the only match.
    root->removeChild(upper);
    EXPECT_EQ(upper->parent(), nullptr);
    EXPECT_EQ(root->findChild(QStringLiteral("REPORT.txt")), lower);
    EXPECT_EQ(root->countChildrenNamed(QStringLiteral("report.txt")), 1);
}

TEST(SyncModel, SettersKeepNameIndexesTrue)
{
    Tree t;
    // Renaming a file, a folder, a local item and a room.
    t.x->setFilename(QStringLiteral("Y.txt"));
    EXPECT_EQ(t.b->findFile(QStringLiteral("x.txt")), nullptr);
    EXPECT_EQ(t.b->findFile(QStringLiteral("y.TXT")), t.x);
    t.b->setName(QStringLiteral("Bee"));
    EXPECT_EQ(t.a->findSubFolder(QStringLiteral("b")), nullptr);
    EXPECT_EQ(t.a->findSubFolder(QStringLiteral("BEE")), t.b);
    EXPECT_EQ(t.content.findRoomByName(QStringLiteral("r")), t.room);
    t.room->setName(QStringLiteral("Renamed"));
    EXPECT_EQ(t.content.findRoomByName(QStringLiteral("R")), nullptr);
    EXPECT_EQ(t.content.findRoomByName(QStringLiteral("renamed")), t.room);

    const LocalFilePtr root = makeItem(QStringLiteral("/sync"));
    const LocalFilePtr item = makeItem(QStringLiteral("old"));
    root->addChild(item);
    item->setName(QStringLiteral("New"));
    // setName keeps the name it replaced in previousName.
    EXPECT_EQ(item->previousName(), QStringLiteral("old"));
    EXPECT_EQ(root->findChild(QStringLiteral("old")), nullptr);
    EXPECT_EQ(root->findChild(QStringLiteral("new")), item);

    // Moving a file or folder moves its index entry.
    const FolderPtr c = makeFolder(QStringLiteral("fc"), QStringLiteral("C"));
    t.a->addFolder(c);
    c->takeFile(t.x);
    EXPECT_EQ(t.b->findFile(QStringLiteral("y.txt")), nullptr);
    EXPECT_EQ(c->findFile(QStringLiteral("y.txt")), t.x);
    c->takeFolder(t.b);
    EXPECT_EQ(t.a->findSubFolder(QStringLiteral("bee")), nullptr);
    EXPECT_EQ(c->findSubFolder(QStringLiteral("bee")), t.b);
    // removeFile clears the file's folder and parent id and makes the content stop answering for
    // dx.
    c->removeFile(t.x);
    EXPECT_EQ(c->findFile(QStringLiteral("y.txt")), nullptr);
    EXPECT_EQ(t.x->folder(), nullptr);
    EXPECT_TRUE(t.x->parentId().isEmpty());
    EXPECT_EQ(t.content.findFile(QStringLiteral("dx")), nullptr);

    // Moving a local item under a new parent takes it from the old one.
    const LocalFilePtr other = makeItem(QStringLiteral("other"));
    root->addChild(other);
    // addChild under a new parent takes the item out of its old parent, so root is left holding
    // only other.
    other->addChild(item);
    EXPECT_EQ(root->findChild(QStringLiteral("new")), nullptr);
    EXPECT_EQ(root->findChild(QStringLiteral("other/new")), item);
    EXPECT_EQ(root->children().size(), 1);
}

// What the finders must answer, computed the slow way from the list itself.
template <typename List, typename NameOf>
auto expectedMatch(const List &list, const QString &name, NameOf nameOf) ->
    typename List::value_type
{
    // The first pass returns an item with exactly the given name. Only if none has it does the
    // second pass return the first item that is equal by namesEqual. Otherwise the result is an
    // empty pointer.
    for (const auto &item : list) {
        if (nameOf(item) == name)
            return item;
    }
    for (const auto &item : list) {
        if (namesEqual(nameOf(item), name))
            return item;
    }
    return {};
}

// Random adds, removals, renames and moves against a brute-force scan: the
// indexes must answer as a walk over the lists would.
TEST(SyncModel, NameIndexesAgreeWithAScanUnderRandomChanges)
{
    // The pool holds names that collide under namesEqual in several ways (case, composed and
    // decomposed accents, the fi ligature), so random picks often share a key.
    const QStringList pool{
        QStringLiteral("a"),      QStringLiteral("A"),       QStringLiteral("b"),
        QStringLiteral("\u00e9"), QStringLiteral("e\u0301"), QStringLiteral("\u00c9"),
        QStringLiteral("\ufb01"), QStringLiteral("fi"),      QStringLiteral("FI")};
    // A fixed seed makes every run take the same steps, so a failing step number can be
    // reproduced.
    std::mt19937 random(20261214);
    auto pick = [&](qsizetype n) {
        return std::uniform_int_distribution<qsizetype>(0, n - 1)(random);
    };

    const FolderPtr left = makeFolder(QStringLiteral("l"), QStringLiteral("L"));
    const FolderPtr right = makeFolder(QStringLiteral("r"), QStringLiteral("R"));
    const LocalFilePtr localLeft = makeItem(QStringLiteral("/l"));
    const LocalFilePtr localRight = makeItem(QStringLiteral("/r"));
    QList<FilePtr> files;
    QList<LocalFilePtr> items;
    // Twelve files and twelve items are shared between two folders and two parents, so they move
    // in and out of both.
    for (int i = 0; i < 12; ++i) {
        files << makeFile(QString::number(i), pool.at(pick(pool.size())));
        items << makeItem(pool.at(pick(pool.size())));
    }
    const auto fileName = [](const FilePtr &f) { return f->filename(); };
    const auto itemName = [](const LocalFilePtr &l) { return l->name(); };

    for (int step = 0; step < 3000; ++step) {
        const FilePtr file = files.at(pick(files.size()));
        const LocalFilePtr item = items.at(pick(items.size()));
        const FolderPtr folder = pick(2) ? left : right;
        const LocalFilePtr parent = pick(2) ? localLeft : localRight;
        // Case 0 adds, case 1 removes, and case 2 renames. The default moves the file into the
        // chosen folder, but only when it already sits in one.
        switch (pick(4)) {
        case 0:
            folder->addFile(file);
            parent->addChild(item);
            break;
        case 1:
            if (file->folder())
                file->folder()->removeFile(file);
            if (item->parent())
                item->parent()->removeChild(item);
            break;
        case 2:
            file->setFilename(pool.at(pick(pool.size())));
            item->setName(pool.at(pick(pool.size())));
            break;
        default:
            if (file->folder())
                folder->takeFile(file);
            break;
        }
        // After each step, every finder must give the same answer as the scan for every name in
        // the pool, including names no child currently has.
        for (const QString &name : pool) {
            for (const FolderPtr &f : {left, right})
                ASSERT_EQ(f->findFile(name), expectedMatch(f->files(), name, fileName))
                    << "step " << step;
            for (const LocalFilePtr &l : {localLeft, localRight})
                ASSERT_EQ(l->findChild(name), expectedMatch(l->children(), name, itemName))
                    << "step " << step;
        }
    }
}

TEST(SyncModel, DebugTexts)
{
    Tree t;
    t.x->setId(7);
    t.x->setSize(12);
    t.x->setRevision(3);
    t.x->setChecksum(QByteArray::fromHex("00ff10"));
    // With true, toString leaves out the linked object. A LocalFile's text can then include its
    // File's text, and the reverse, one level deep without going round. Checksums print as hex.
    EXPECT_EQ(File::toString(t.x, true),
              QStringLiteral("<File id=7, documentId=dx, filename=\"x.txt\", size=12, parentid=fb, "
                             "parenttype=Folder, revision=3, checksum=00ff10>"));
    EXPECT_EQ(
        Folder::toString(t.b),
        QStringLiteral("<Folder id=fb, name=\"B\", parentid=fa, parenttype=Folder, roomName=\"R\", "
                       "parentName=\"A\">"));
    EXPECT_EQ(Room::toString(t.room), QStringLiteral("<Room id=r1, name=\"R\">"));
    // A null pointer prints <NULL> for both Room and LocalFile.
    EXPECT_EQ(Room::toString(nullptr), QStringLiteral("<NULL>"));
    EXPECT_EQ(LocalFile::toString(nullptr), QStringLiteral("<NULL>"));

    const LocalFilePtr item = makeItem(QStringLiteral("/nowhere/x.txt"));
    item->setFile(t.x);
    EXPECT_EQ(LocalFile::toString(item, true),
              QStringLiteral("<LocalFile onDisk=\"/nowhere/x.txt\", size=0>"));
    EXPECT_EQ(LocalFile::toString(item),
              QStringLiteral("<LocalFile onDisk=\"/nowhere/x.txt\", size=0, file=") +
                  File::toString(t.x, true) + QLatin1Char('>'));
    EXPECT_TRUE(File::toString(t.x).endsWith(
        QStringLiteral(", localfile=<LocalFile onDisk=\"/nowhere/x.txt\", size=0>>")));
}

} // namespace

TEST(SyncModel, ARoomRenameReachesTheIndexOfItsOwnContentOnly)
{
    AccountContent first;
    AccountContent second;
    const RoomPtr a = makeRoom(QStringLiteral("ra"), QStringLiteral("Alpha"));
    const RoomPtr b = makeRoom(QStringLiteral("rb"), QStringLiteral("Beta"));
    first.addRoom(a);
    second.addRoom(b);
    EXPECT_EQ(first.findRoomByName(QStringLiteral("alpha")), a);
    EXPECT_EQ(second.findRoomByName(QStringLiteral("beta")), b);

    // Renaming a room updates the name index of the content that owns it and no other, so first
    // still finds its own Alpha.
    b->setName(QStringLiteral("Alpha"));
    EXPECT_EQ(second.findRoomByName(QStringLiteral("alpha")), b);
    EXPECT_EQ(second.findRoomByName(QStringLiteral("beta")), nullptr);
    EXPECT_EQ(first.findRoomByName(QStringLiteral("alpha")), a);

    // A room renamed while no content holds it is found by its new name once added.
    second.removeRoom(b);
    b->setName(QStringLiteral("Gamma"));
    EXPECT_EQ(second.findRoomByName(QStringLiteral("alpha")), nullptr);
    second.addRoom(b);
    EXPECT_EQ(second.findRoomByName(QStringLiteral("gamma")), b);
}

// The date kept for a synced file is its modification time in UTC, the same
// text in every local time zone; a file that is not there has none.
TEST(SyncModel, TheModificationDateIsUtcWhateverTheLocalZone)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("dated.txt"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // Access and modification times are set exactly, the modification time with a fractional
    // second. The expected text has whole seconds and a Z suffix.
    const timespec times[2] = {{1600000000, 0}, {1600000000, 250000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    const QByteArray zone = qgetenv("TZ");
    // The guard puts TZ back, or unsets it if it had no value, and calls tzset. Later tests then
    // see the zone the process started with.
    const auto restore = qScopeGuard([&] {
        if (zone.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", zone);
        ::tzset();
    });
    // Zones with fractional-hour offsets and UTC itself must all give the same text, since the
    // date is formatted in UTC.
    for (const char *timeZone : {"UTC", "Asia/Kolkata", "America/St_Johns"}) {
        qputenv("TZ", timeZone);
        ::tzset();
        const LocalFilePtr item = makeItem(path);
        // refresh reads the item's data from disk. For a path that does not exist, the date stays
        // an empty string.
        item->refresh();
        EXPECT_EQ(item->lastModifiedUtc(), QStringLiteral("2020-09-13T12:26:40Z")) << timeZone;
        const LocalFilePtr missing = makeItem(dir.filePath(QStringLiteral("missing.txt")));
        missing->refresh();
        EXPECT_EQ(missing->lastModifiedUtc(), QString()) << timeZone;
    }
}
