// Siblings whose names differ only in case or normalisation: one syncs, the
// others are left alone and reported once.
#include "sync/engine/local/NameClash.h"
#include "core/model/LocalFile.h"
#include "tests/support/TestFiles.h"
#include "tests/support/sync/SyncHarness.h"

#include <QDir>

namespace {

// The same word precomposed and decomposed: the names differ only in Unicode normalisation and in
// their bytes.
const QString Nfc = QString::fromUtf8("caf\xc3\xa9");
const QString Nfd = QString::fromUtf8("cafe\xcc\x81");

// One clash case: newLocal names are made on disk and added to the tree; keeper is the single name
// expected not to be left alone.
struct ClashRow
{
    const char *name;
    // Makes every name of the row a folder rather than a file.
    bool folders;
    // Made on the server and synced before the local twin appears.
    QString synced;
    // Put on the server after the first pass, so only the listing has it.
    QString listedOnly;
    QStringList newLocal;
    QString keeper;
};

void PrintTo(const ClashRow &row, std::ostream *out)
{
    *out << row.name;
}

class NameClashFixture : public SyncHarness
{
protected:
    QString path(const QString &name) { return local().absolute(QStringLiteral("Files/") + name); }

    // Makes the entry under Files on either side; a file holds its own name as content.
    void make(SyncModifier &side, const QString &name, bool folder)
    {
        if (folder)
            side.mkdir(QStringLiteral("Files/") + name);
        else
            side.write(QStringLiteral("Files/") + name, name.toUtf8());
    }

    LocalFilePtr item(const QString &name) { return engine().findExactLocalFile(path(name)); }

    // The new items enter the local tree as the intake would add them.
    void addToTree(const QString &name)
    {
        // Adds the item straight to the room's children, with no rescan, after the entry was made
        // on disk.
        const LocalFilePtr room = engine().findExactLocalFile(local().absolute("Files"));
        ASSERT_TRUE(room);
        const LocalFilePtr added = LocalFile::create();
        added->setName(name);
        room->addChild(added);
    }

    QStringList shownProblems()
    {
        // Clears the application's record, fires the pass-finished event and returns the balloons
        // it showed; a call made first drains anything shown earlier.
        application().clear();
        engine().notifier().notify(SyncEventCode::PassFinished);
        return application().balloons();
    }
};

class NameClashTest : public NameClashFixture, public ::testing::WithParamInterface<ClashRow>
{};

TEST_P(NameClashTest, OneOfTheGroupSyncsTheOthersAreLeftAlone)
{
    const ClashRow &row = GetParam();
    if (!row.synced.isEmpty())
        make(remote(), row.synced, row.folders);
    startEngine();
    tick();
    ASSERT_TRUE(localEqualsServer());
    if (!row.listedOnly.isEmpty()) {
        make(remote(), row.listedOnly, row.folders);
        ASSERT_TRUE(engine().fullListing().isOk());
    }
    for (const QString &name : row.newLocal) {
        make(local(), name, row.folders);
        addToTree(name);
    }

    QStringList all = row.newLocal;
    if (!row.synced.isEmpty())
        all.append(row.synced);
    // Each name must be in the tree, and only the keeper is not left alone.
    for (const QString &name : all) {
        ASSERT_TRUE(item(name)) << name.toStdString();
        EXPECT_EQ(engine().isNameClashLeftAlone(item(name)), name != row.keeper)
            << name.toStdString();
    }
    // The disk holds exactly the names made: settling the clash renamed, removed or added nothing.
    EXPECT_EQ(all.size(), int(QDir(local().absolute("Files"))
                                  .entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
                                  .size()));
}

// In the byte-order rows the keeper sorts first by bytes: "Note.txt" before "note.txt" as
// uppercase precedes lowercase, and the decomposed form, whose fourth byte "e" is below the first
// byte of the precomposed letter.
INSTANTIATE_TEST_SUITE_P(
    Rule, NameClashTest,
    ::testing::Values(
        ClashRow{"PairedFileKeepsSyncing", false, "b.txt", {}, {"B.txt"}, "b.txt"},
        ClashRow{"PairedFolderKeepsSyncing", true, "docs", {}, {"Docs"}, "docs"},
        ClashRow{"FileTheServerHoldsWins", false, {}, "b.txt", {"B.txt", "b.txt"}, "b.txt"},
        ClashRow{"FolderTheServerHoldsWins", true, {}, "docs", {"DOCS", "docs"}, "docs"},
        ClashRow{"NewFilesByByteOrder", false, {}, {}, {"note.txt", "Note.txt"}, "Note.txt"},
        ClashRow{"NewFoldersByByteOrder", true, {}, {}, {"plans", "Plans"}, "Plans"},
        ClashRow{"NormalisationFiles", false, {}, {}, {Nfc + ".txt", Nfd + ".txt"}, Nfd + ".txt"},
        ClashRow{"NormalisationFolders", true, {}, {}, {Nfc, Nfd}, Nfd}),
    [](const ::testing::TestParamInfo<ClashRow> &row) { return std::string(row.param.name); });

TEST_F(NameClashFixture, TheReportGoesOutOnceUntilThePathsErrorIsCleared)
{
    startEngine();
    tick();
    for (const char *name : {"a.txt", "A.txt"}) {
        make(local(), QString::fromLatin1(name), false);
        addToTree(QString::fromLatin1(name));
    }
    const LocalFilePtr alone = item(QStringLiteral("a.txt"));
    ASSERT_TRUE(engine().isNameClashLeftAlone(alone));
    // The expected balloon is the file clash text filled with the native path of a.txt.
    const QString shown =
        NameClash::text(false).arg(engine().toNativePath(path(QStringLiteral("a.txt"))));
    // Drains whatever was shown before the reports.
    shownProblems();

    // Two reports before one event still show a single balloon.
    engine().reportNameClash(alone);
    engine().reportNameClash(alone);
    EXPECT_EQ(shownProblems(), QStringList{shown});
    // While the path's error stands, a further report shows nothing.
    engine().reportNameClash(alone);
    EXPECT_TRUE(shownProblems().isEmpty());
    // Clearing the error, by native path, lets the next report show again.
    engine().clearError(engine().toNativePath(path(QStringLiteral("a.txt"))));
    engine().reportNameClash(alone);
    EXPECT_EQ(shownProblems(), QStringList{shown});
}

} // namespace
