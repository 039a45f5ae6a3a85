/*
 * Checks walkFolders on a small fixed tree. The walk visits breadth-first, level by level, in the
 * order the folders were added. Each callback's WalkStep decides whether that folder's children
 * are visited, skipped, or the whole walk ends. The cases also detach the visited folder from its
 * parent inside the callback.
 */
#include "sync/listing/FolderWalk.h"

#include "core/model/Folder.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <functional>

namespace {

// root holds a and b; a holds a1 and a2; b holds b1.
FolderPtr makeTree()
{
    const auto folder = [](const QString &id) {
        const FolderPtr made = Folder::create();
        made->setId(id);
        made->setName(id);
        return made;
    };
    const FolderPtr root = folder("root");
    const FolderPtr a = folder("a");
    const FolderPtr b = folder("b");
    root->addFolder(a);
    root->addFolder(b);
    a->addFolder(folder("a1"));
    a->addFolder(folder("a2"));
    b->addFolder(folder("b1"));
    return root;
}

// An empty at, as in the Everywhere case, matches no id, so every folder descends.
struct WalkCase
{
    const char *name;
    // The step for the folder of this id; every other folder descends.
    QString at;
    WalkStep step;
    // The visit detaches that folder from its parent first.
    bool detach;
    QStringList visited;
};

class FolderWalkTest : public ::testing::TestWithParam<WalkCase>
{};

TEST_P(FolderWalkTest, VisitsLevelByLevelInListOrder)
{
    const WalkCase walk = GetParam();
    const FolderPtr root = makeTree();
    QStringList visited;
    walkFolders(root, [&](const FolderPtr &folder) {
        visited << folder->id();
        if (folder->id() != walk.at)
            return WalkStep::Descend;
        // The folder is removed from its parent before its step is returned. The Detached cases
        // expect the same visits as without the removal.
        if (walk.detach)
            folder->parentFolder()->removeFolder(folder);
        return walk.step;
    });
    EXPECT_EQ(visited, walk.visited);
}

// StopMidLevel ends at a before its sibling b is visited. StopOneLevelDown has already visited all
// of the first level and ends at a1 before a2.
INSTANTIATE_TEST_SUITE_P(
    Steps, FolderWalkTest,
    ::testing::Values(
        WalkCase{"Everywhere", "", WalkStep::Descend, false, {"root", "a", "b", "a1", "a2", "b1"}},
        WalkCase{"SkipBelowOne", "a", WalkStep::SkipBelow, false, {"root", "a", "b", "b1"}},
        WalkCase{"StopMidLevel", "a", WalkStep::Stop, false, {"root", "a"}},
        WalkCase{"StopOneLevelDown", "a1", WalkStep::Stop, false, {"root", "a", "b", "a1"}},
        WalkCase{"DetachedAndSkipped", "a", WalkStep::SkipBelow, true, {"root", "a", "b", "b1"}},
        WalkCase{"DetachedStillDescends",
                 "a",
                 WalkStep::Descend,
                 true,
                 {"root", "a", "b", "a1", "a2", "b1"}}),
    [](const auto &param) { return std::string(param.param.name); });

} // namespace
