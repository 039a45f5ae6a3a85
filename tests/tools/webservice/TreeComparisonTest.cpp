/*
 * Checks the control's comparison of a room's tree with a local folder. The test builds the same
 * tree on disk with writeFile, which creates missing parent folders before writing the bytes.
 * Matching paths and contents give no difference, and names passed as ignored are skipped. Changed
 * content, a folder only on the server and a file only in the local folder are each reported once,
 * in that order.
 */
#include "tests/support/TestEnvironment.h"
#include "tests/tools/WebServiceFixture.h"

#include <QFile>

#include <filesystem>
#include <fstream>

namespace {
void writeFile(const std::filesystem::path &path, const std::string &content)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}
} // namespace

TEST_F(WebServiceFixture, LocalFolderEqualsRoomByPathAndContent)
{
    const std::string room = control->addRoom(userId, "Team");
    const std::string docs = control->addFolder(room, "Docs");
    control->addFolder(room, "Empty");
    control->addDocument(room, docs, "a.txt", "alpha");
    // The content holds a zero byte, so the string is built with an explicit length of 3.
    control->addDocument(room, "", "top.bin", std::string("\0\1\2", 3));
    const std::filesystem::path local =
        QFile::encodeName(TestEnvironment::makeDir("local")).toStdString();
    writeFile(local / "Docs" / "a.txt", "alpha");
    writeFile(local / "top.bin", std::string("\0\1\2", 3));
    std::filesystem::create_directories(local / "Empty");
    // .state is passed as ignored below, so this file must not count as a difference.
    writeFile(local / ".state" / "db", "ignored");

    EXPECT_EQ(control->compareWithLocal(room, local.string(), {".state"}),
              std::vector<std::string>{});

    writeFile(local / "Docs" / "a.txt", "alpha!");
    std::filesystem::remove(local / "Empty");
    writeFile(local / "extra.txt", "x");
    const auto differences = control->compareWithLocal(room, local.string(), {".state"});
    ASSERT_EQ(differences.size(), 3u);
    EXPECT_NE(differences[0].find("content differs: Docs/a.txt"), std::string::npos);
    EXPECT_EQ(differences[1], "only on the server: Empty");
    EXPECT_EQ(differences[2], "only in the local folder: extra.txt");
}
