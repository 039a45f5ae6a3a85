// Names the name rule refuses to download ("colon:name.txt", "trailing-dot.")
// are not uploaded either: another computer could never take them, and the
// user is told once why the item stays here.
#include "tests/support/sync/SyncHarness.h"

namespace {

enum class Change
{
    NewFile,
    NewFolder,
    RenamedFile
};

struct NameRow
{
    const char *testName;
    Change change;
    const char *name;
    const char *text;
};

void PrintTo(const NameRow &row, std::ostream *out)
{
    *out << row.testName;
}

class UploadNameRuleTest : public SyncHarness, public ::testing::WithParamInterface<NameRow>
{};

TEST_P(UploadNameRuleTest, ARefusedNameStaysLocalAndIsReported)
{
    const NameRow &row = GetParam();
    remote().write(QStringLiteral("Files/a.txt"), "alpha");
    startEngine();
    tick();
    ASSERT_TRUE(localEqualsServer());
    const auto before = serverTree();

    const QString relative = QStringLiteral("Files/") + QString::fromUtf8(row.name);
    const QString path = local().absolute(relative);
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
        local().rename(QStringLiteral("Files/a.txt"), QString::fromUtf8(row.name));
        reportLocalChanges(
            {{LocalChange::Renamed, local().absolute(QStringLiteral("Files/a.txt")), path}});
        break;
    }
    tick();
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_EQ(serverTree(), before);
        EXPECT_TRUE(engine()
                        .errorTexts()
                        .value(engine().toNativePath(path))
                        .startsWith(QString::fromUtf8(row.text)))
            << engine().errorTexts().value(engine().toNativePath(path)).toStdString();
        // The next pass meets the same name and changes nothing.
        timers().syncIn.storeRelease(1);
        tick();
    }
}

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
                              "A file cannot be renamed because its name is not valid ("}),
    [](const ::testing::TestParamInfo<NameRow> &row) { return std::string(row.param.testName); });

} // namespace
