// Names the name rule refuses to download ("colon:name.txt", "trailing-dot.")
// are not uploaded either, by whatever road a name reaches the server: another
// computer could never take them, and the user is told once why the item
// stays here.
#include "core/base/SharedTypes.h"
#include "tests/support/sync/SyncHarness.h"

#include <QDir>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The road by which a refused name would reach the server; the test builds each one differently.
enum class Change
{
    NewFile,
    NewFolder,
    RenamedFile,
    // a.txt moved into another room under the name: the server copies it.
    MovedToAnotherRoom,
    // Sent through the context menu from outside the synced root: the file
    // alone, or the files of the chosen folder.
    SentFile,
    SentFolder
};

// testName names the instance, name is the refused name, and text is the start of the error text
// expected for the item.
struct NameRow
{
    const char *testName;
    Change change;
    const char *name;
    const char *text;
};

// Lets gtest print a row by its test name in failure messages.
void PrintTo(const NameRow &row, std::ostream *out)
{
    *out << row.testName;
}

class UploadNameRuleTest : public SyncHarness, public ::testing::WithParamInterface<NameRow>
{};

// The server tree taken before the change must still be the same after the first tick and after
// one more pass. Each time, the item's error text must start with the row's text.
TEST_P(UploadNameRuleTest, ARefusedNameStaysLocalAndIsReported)
{
    const NameRow &row = GetParam();
    remote().write(QStringLiteral("Files/a.txt"), "alpha");
    remote().mkdir(QStringLiteral("Other"));
    startEngine();
    tick();
    ASSERT_TRUE(localEqualsServer());
    const auto before = serverTree();

    const QString name = QString::fromUtf8(row.name);
    const QString relative = QStringLiteral("Files/") + name;
    // path is the key the error text is looked up under; the moved and sent cases point it
    // elsewhere.
    QString path = local().absolute(relative);
    // Only the sent rows use this folder outside the synced root, but each row makes one.
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    switch (row.change) {
    case Change::NewFile:
        local().write(relative, "not for other computers");
        reportLocalChanges({{LocalChange::Added, path}});
        break;
    case Change::NewFolder:
        local().mkdir(relative);
        local().write(relative + QStringLiteral("/inside.txt"), "inside");
        reportLocalChanges({{LocalChange::Added, path}});
        break;
    case Change::RenamedFile:
        local().rename(QStringLiteral("Files/a.txt"), name);
        reportLocalChanges(
            {{LocalChange::Renamed, local().absolute(QStringLiteral("Files/a.txt")), path}});
        break;
    case Change::MovedToAnotherRoom: {
        path = local().absolute(QStringLiteral("Other/") + name);
        const QString from = local().absolute(QStringLiteral("Files/a.txt"));
        // The move is made with ::rename on the encoded paths, and strerror(errno) tells why if it
        // fails.
        ASSERT_EQ(
            ::rename(QFile::encodeName(from).constData(), QFile::encodeName(path).constData()), 0)
            << strerror(errno);
        reportLocalChanges({{LocalChange::Renamed, from, path}});
        break;
    }
    case Change::SentFile:
    case Change::SentFolder: {
        // For a sent folder the error is keyed by the file inside it, since only the folder's
        // files are sent.
        const bool folder = row.change == Change::SentFolder;
        const QString chosen = outside.filePath(name);
        path = folder ? chosen + QStringLiteral("/inside.txt") : chosen;
        // Short-circuit: mkdir runs only for the folder row.
        ASSERT_TRUE(!folder || QDir().mkdir(chosen));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("sent from outside");
        file.close();
        engine().performSyncAction(
            ControlSyncAction{ControlSyncAction::Upload, chosen, QStringLiteral("Files")});
        break;
    }
    }
    // A file outside the synced root is reported under its own path.
    const QString shown = engine().toNativePath(path).isEmpty() ? QDir::toNativeSeparators(path)
                                                                : engine().toNativePath(path);
    tick();
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_EQ(serverTree(), before) << logText().toStdString();
        EXPECT_TRUE(engine().errorTexts().value(shown).startsWith(QString::fromUtf8(row.text)))
            << engine().errorTexts().value(shown).toStdString();
        // The next pass meets the same name and changes nothing.
        timers().syncIn.storeRelease(1);
        tick();
    }
}

// The moved row expects the upload text because the server copies the file. The sent-folder row
// expects the file text because its file is what is uploaded.
INSTANTIATE_TEST_SUITE_P(
    Names, UploadNameRuleTest,
    ::testing::Values(NameRow{"Colon", Change::NewFile, "colon:name.txt",
                              "A file cannot be uploaded because its name is not valid ("},
                      NameRow{"TrailingDot", Change::NewFile, "trailing-dot.",
                              "A file cannot be uploaded because its name is not valid ("},
                      NameRow{"TrailingSpace", Change::NewFile, "trailing-space ",
                              "A file cannot be uploaded because its name is not valid ("},
                      NameRow{"FolderWithColon", Change::NewFolder, "Plans:2012",
                              "A folder cannot be created because its name is not valid ("},
                      NameRow{"RenamedToQuestionMark", Change::RenamedFile, "a?.txt",
                              "A file cannot be renamed because its name is not valid ("},
                      NameRow{"MovedToAnotherRoomWithColon", Change::MovedToAnotherRoom,
                              "b:moved.txt",
                              "A file cannot be uploaded because its name is not valid ("},
                      NameRow{"SentFileWithColon", Change::SentFile, "sent:file.txt",
                              "A file cannot be uploaded because its name is not valid ("},
                      NameRow{"SentFolderWithTrailingDot", Change::SentFolder, "Plans.",
                              "A file cannot be uploaded because its name is not valid ("}),
    [](const ::testing::TestParamInfo<NameRow> &row) { return std::string(row.param.testName); });

} // namespace
