// Lookups in the sync tree model: a 100,000-file account (1,000 folders in a
// three-level tree) looked up file by file by name and by document id, and
// one folder of 100 against one of 10,000 files to show that a lookup by
// name does not grow with the number of siblings.
#include "core/model/AccountContent.h"
#include "core/model/File.h"
#include "core/model/Folder.h"
#include "core/model/LocalFile.h"
#include "core/model/Room.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <memory>
#include <vector>

namespace {

// A folder and a name to find in it, prepared ahead so the timed loop only calls findFile.
struct NameLookup
{
    FolderPtr folder;
    QString name;
};

// The built model and its lookup lists. byName and byId hold the same 100,000 files in the same
// order.
struct Account
{
    std::unique_ptr<AccountContent> content = std::make_unique<AccountContent>();
    std::vector<NameLookup> byName;
    std::vector<QString> byId;
    size_t bytes = 0;
};

// uordblks counts bytes in allocated heap chunks and hblkhd counts bytes in mmap'd blocks. The sum
// includes large allocations that bypass the heap; mallinfo2 is glibc's.
size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Ids come from a counter passed by reference: folder-0, folder-1 and so on in creation order.
// BM_FindFolderById relies on this for folder-0 to folder-999.
FolderPtr addFolder(const FolderPtr &parent, const QString &name, int &folderCount)
{
    FolderPtr folder = Folder::create();
    folder->setId(QStringLiteral("folder-%1").arg(folderCount++));
    folder->setName(name);
    parent->addFolder(folder);
    return folder;
}

// 10 folders, each with 9 sub-folders, each with 10 more: 1,000 folders.
// Every folder holds 100 files: 100,000 files.
Account &account()
{
    // Built once, when the first benchmark calls account() before its loop. That benchmark's
    // timing excludes the build. Folders: 10 top, plus 10 times 9 mid, plus 90 times 10 leaf,
    // gives 1,000.
    static Account built = [] {
        Account a;
        const size_t before = heapInUse();
        RoomPtr room = Room::create();
        room->setId(QStringLiteral("room"));
        room->setName(QStringLiteral("Room"));
        a.content->addRoom(room);
        std::vector<FolderPtr> folders;
        int folderCount = 0;
        for (int i = 0; i < 10; ++i) {
            const FolderPtr top =
                addFolder(room->rootFolder(), QStringLiteral("Top %1").arg(i), folderCount);
            folders.push_back(top);
            for (int j = 0; j < 9; ++j) {
                const FolderPtr mid = addFolder(top, QStringLiteral("Mid %1").arg(j), folderCount);
                folders.push_back(mid);
                for (int k = 0; k < 10; ++k)
                    folders.push_back(
                        addFolder(mid, QStringLiteral("Leaf %1").arg(k), folderCount));
            }
        }
        int fileCount = 0;
        for (const FolderPtr &folder : folders) {
            for (int f = 0; f < 100; ++f) {
                FilePtr file = File::create();
                // Document ids run doc-0 to doc-99999 across the account. File names repeat in
                // every folder and are unique only within one.
                file->setDocumentId(QStringLiteral("doc-%1").arg(fileCount++));
                file->setFilename(QStringLiteral("Photo %1.jpg").arg(f));
                folder->addFile(file);
            }
        }
        // Measured before the lookup lists are filled, so those lists do not count toward the
        // model size.
        a.bytes = heapInUse() - before;
        // Every file, looked up in another case than its own, as the engine may.
        for (const FolderPtr &folder : folders) {
            for (const FilePtr &file : folder->files()) {
                // For example "Photo 7.jpg" is looked up as "PHOTO 7.JPG".
                a.byName.push_back({folder, file->filename().toUpper()});
                a.byId.push_back(file->documentId());
            }
        }
        return a;
    }();
    return built;
}

void BM_FindFileByName(benchmark::State &state)
{
    Account &a = account();
    size_t i = 0;
    // Walks every entry in order and wraps to 0, so successive iterations hit different files and
    // folders. DoNotOptimize keeps the result from being discarded.
    for (auto _ : state) {
        const NameLookup &lookup = a.byName[i];
        benchmark::DoNotOptimize(lookup.folder->findFile(lookup.name));
        if (++i == a.byName.size())
            i = 0;
    }
    state.counters["files"] = double(a.byName.size());
    state.counters["model_MiB"] = double(a.bytes) / (1024.0 * 1024.0);
    // Model bytes over 100,000 files: 50 MiB would give about 524 bytes per file.
    state.counters["bytes_per_file"] = double(a.bytes) / double(a.byName.size());
}
BENCHMARK(BM_FindFileByName);

void BM_FindFileById(benchmark::State &state)
{
    Account &a = account();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(a.content->findFile(a.byId[i]));
        if (++i == a.byId.size())
            i = 0;
    }
    state.counters["files"] = double(a.byId.size());
}
BENCHMARK(BM_FindFileById);

void BM_FindFolderById(benchmark::State &state)
{
    Account &a = account();
    // Rebuilt outside the timed loop. These are the names addFolder gave the 1,000 folders.
    std::vector<QString> ids;
    for (int f = 0; f < 1000; ++f)
        ids.push_back(QStringLiteral("folder-%1").arg(f));
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(a.content->findFolder(ids[i]));
        if (++i == ids.size())
            i = 0;
    }
}
BENCHMARK(BM_FindFolderById);

// One folder of n files; every file looked up in turn.
void BM_FindInFolderOfSize(benchmark::State &state)
{
    // 100 or 10,000 files in one folder. If the two times match, the cost does not grow with the
    // number of siblings.
    const int n = int(state.range(0));
    const FolderPtr folder = Folder::create();
    std::vector<QString> names;
    for (int f = 0; f < n; ++f) {
        FilePtr file = File::create();
        file->setFilename(QStringLiteral("Document %1.txt").arg(f));
        folder->addFile(file);
        names.push_back(QStringLiteral("DOCUMENT %1.TXT").arg(f));
    }
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(folder->findFile(names[i]));
        if (++i == names.size())
            i = 0;
    }
    state.counters["siblings"] = n;
}
BENCHMARK(BM_FindInFolderOfSize)->Arg(100)->Arg(10000);

// The same on the local side: one item of n children.
void BM_FindChildOfSize(benchmark::State &state)
{
    const int n = int(state.range(0));
    const LocalFilePtr parent = LocalFile::create();
    parent->setName(QStringLiteral("/nonexistent-bench-root"));
    std::vector<QString> names;
    for (int f = 0; f < n; ++f) {
        LocalFilePtr child = LocalFile::create();
        child->setName(QStringLiteral("Note %1.md").arg(f));
        parent->addChild(child);
        // A different mix of case than the stored name: "note 3.MD" for "Note 3.md".
        names.push_back(QStringLiteral("note %1.MD").arg(f));
    }
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(parent->findChild(names[i]));
        if (++i == names.size())
            i = 0;
    }
    state.counters["siblings"] = n;
}
BENCHMARK(BM_FindChildOfSize)->Arg(100)->Arg(10000);

} // namespace

// Supplies main, which runs every registered benchmark.
BENCHMARK_MAIN();
