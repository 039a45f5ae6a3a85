/*
 * Tests how `RoomTree` lists a container's documents. Documents keep the order they were added as
 * they are moved in and out of folders or removed. Removing a folder also removes its nested
 * folders and all documents below them. Containers are looked up by id together with a
 * `ParentType`, so a room and a folder never share children.
 */
#include "tools/webservice/model/RoomTree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using webservice::Document;
using webservice::Folder;
using webservice::ParentType;
using webservice::RoomTree;

// Builds a document under the given parent and gives it one default revision.
Document document(const std::string &id, const std::string &parentId, ParentType type)
{
    Document added;
    added.id = id;
    added.parentId = parentId;
    added.parentType = type;
    added.revisions.push_back({});
    return added;
}

// Collects child ids in the order that `childDocuments` returns them.
std::vector<std::string> children(const RoomTree &tree, const std::string &parentId,
                                  ParentType type)
{
    std::vector<std::string> ids;
    for (const Document *child : tree.childDocuments(parentId, type))
        ids.push_back(child->id);
    return ids;
}

using Ids = std::vector<std::string>;

// A folder's documents come in the order they were added, whatever the
// tree went through since: moves, removals, a folder removed with its
// content.
TEST(RoomTree, AFoldersDocumentsFollowAddsMovesAndRemovals)
{
    RoomTree tree("room");
    tree.addFolder({.id = "f1", .name = "One", .parentId = "room"});
    tree.addFolder({.id = "f2", .name = "Two", .parentId = "room"});
    tree.addFolder(
        {.id = "f3", .name = "Three", .parentId = "f2", .parentType = ParentType::Folder});
    for (const char *id : {"a", "b", "c", "d"})
        tree.addDocument(document(id, "f1", ParentType::Folder));
    tree.addDocument(document("top", "room", ParentType::Room));
    tree.addDocument(document("deep", "f3", ParentType::Folder));
    EXPECT_EQ(children(tree, "f1", ParentType::Folder), (Ids{"a", "b", "c", "d"}));
    EXPECT_EQ(children(tree, "room", ParentType::Room), (Ids{"top"}));
    // A folder id is no room id: the two kinds of container never mix.
    EXPECT_TRUE(children(tree, "room", ParentType::Folder).empty());

    // After moving "b" and "top" to f2 and removing "c", f1 keeps "a" and "d", and f2 lists "b"
    // then "top" in the order they arrived.
    tree.moveDocument("b", "f2", ParentType::Folder);
    tree.moveDocument("top", "f2", ParentType::Folder);
    tree.removeDocument("c");
    EXPECT_EQ(children(tree, "f1", ParentType::Folder), (Ids{"a", "d"}));
    EXPECT_EQ(children(tree, "f2", ParentType::Folder), (Ids{"b", "top"}));
    EXPECT_TRUE(children(tree, "room", ParentType::Room).empty());
    ASSERT_NE(tree.document("d"), nullptr);
    EXPECT_EQ(tree.document("d")->parentId, "f1");
    EXPECT_EQ(tree.document("c"), nullptr);

    // Removing f2 also removes f3, which sits inside it, along with "b", "top" and "deep".
    tree.removeFolder("f2");
    EXPECT_TRUE(children(tree, "f2", ParentType::Folder).empty());
    EXPECT_TRUE(children(tree, "f3", ParentType::Folder).empty());
    EXPECT_EQ(tree.document("deep"), nullptr);
    EXPECT_EQ(tree.document("b"), nullptr);
    // A document added later goes after the ones already in f1.
    tree.addDocument(document("e", "f1", ParentType::Folder));
    EXPECT_EQ(children(tree, "f1", ParentType::Folder), (Ids{"a", "d", "e"}));
    EXPECT_EQ(tree.document("e")->parentId, "f1");
}

} // namespace
