/*
 * Checks PathPresence::somethingAt in a temporary folder. The folder holds a file, a subfolder, a
 * link to the file and a link to a name that is never made. All four count as present, the
 * dangling link included. The unmade name and a path inside the folder that has no entry do not.
 */
#include "core/fs/PathPresence.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(PathPresence, SeesFilesFoldersAndLinksDanglingOrNot)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QDir root(dir.path());
    QFile file(root.filePath(QStringLiteral("file")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    ASSERT_TRUE(root.mkdir(QStringLiteral("folder")));
    ASSERT_TRUE(
        QFile::link(root.filePath(QStringLiteral("file")), root.filePath(QStringLiteral("link"))));
    ASSERT_TRUE(QFile::link(root.filePath(QStringLiteral("gone")),
                            root.filePath(QStringLiteral("dangling"))));
    const struct
    {
        const char *name;
        bool present;
    } cases[] = {
        {"file", true},     {"folder", true}, {"link", true},
        {"dangling", true}, {"gone", false},  {"folder/none", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(PathPresence::somethingAt(root.filePath(QString::fromLatin1(c.name))), c.present)
            << c.name;
    }
}
