/*
 * Tests StartupEntry, which writes an autostart desktop entry for a program path into the test
 * home's .config/autostart folder, named by its second argument, and removes it again. The cases
 * check the enable and disable round trip, how the path is quoted in Exec, how isEnabled reads an
 * entry written by someone else, and that failures return false.
 */
#include "core/settings/StartupEntry.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    // Makes the parent folders first, so a test can plant an entry, or a file in place of a
    // folder, where nothing exists yet.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Returns what follows "Exec=" on the first line that starts with it, or an empty array if no line
// does.
QByteArray execLine(const QByteArray &entry)
{
    for (const QByteArray &line : entry.split('\n')) {
        if (line.startsWith("Exec="))
            return line.mid(5);
    }
    return QByteArray();
}

} // namespace

TEST(StartupEntry, EnableWritesAnAutostartEntryAndDisableRemovesIt)
{
    StartupEntry entry("/opt/corvane/Corvane", "Corvane");
    EXPECT_EQ(entry.entryPath(),
              TestEnvironment::root() + "/home/.config/autostart/Corvane.desktop");
    EXPECT_FALSE(entry.isEnabled());
    ASSERT_TRUE(entry.enable());
    EXPECT_TRUE(entry.isEnabled());
    const QByteArray text = readAll(entry.entryPath());
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\n"));
    EXPECT_TRUE(text.contains("\nType=Application\n"));
    EXPECT_EQ(execLine(text), "\"/opt/corvane/Corvane\"");
    ASSERT_TRUE(entry.disable());
    EXPECT_FALSE(QFile::exists(entry.entryPath()));
    EXPECT_FALSE(entry.isEnabled());
    EXPECT_TRUE(entry.disable()); // nothing left to remove
}

// Expected Exec values are written as C++ literals: the path is double-quoted, a quote or dollar
// gets a backslash, every backslash is then doubled again, and % is doubled, so the quote in
// /opt/a"b/C reaches the file after two backslashes while UTF-8 bytes pass unchanged.
TEST(StartupEntry, ExecQuotesThePathAsOneArgument)
{
    const struct
    {
        QString path;
        QByteArray exec;
    } cases[] = {
        {"/opt/my apps/Corvane", "\"/opt/my apps/Corvane\""},
        {"/opt/a\"b/C", "\"/opt/a\\\\\"b/C\""},
        {"/opt/$HOME/C", "\"/opt/\\\\$HOME/C\""},
        {"/opt/back\\slash/C", "\"/opt/back\\\\\\\\slash/C\""},
        {"/opt/100%/C", "\"/opt/100%%/C\""},
        {QString::fromUtf8("/opt/été/C"), "\"/opt/\xC3\xA9t\xC3\xA9/C\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        StartupEntry entry(c.path, "Corvane");
        ASSERT_TRUE(entry.enable());
        EXPECT_EQ(execLine(readAll(entry.entryPath())), c.exec);
    }
    // A newline cannot be kept inside the single Exec line, so enable refuses the path.
    EXPECT_FALSE(StartupEntry("/opt/new\nline", "Corvane").enable());
}

TEST(StartupEntry, AnyEntryOfTheNameCountsUnlessHidden)
{
    StartupEntry entry("/opt/corvane/Corvane", "Corvane");
    writeFile(entry.entryPath(), "[Desktop Entry]\nType=Application\nExec=/somewhere/else\n");
    // Only the entry's presence counts, not which program its Exec names.
    EXPECT_TRUE(entry.isEnabled());
    writeFile(entry.entryPath(), "[Desktop Entry]\nExec=/somewhere/else\nHidden = true\n");
    // Hidden counts even with spaces around the equals sign.
    EXPECT_FALSE(entry.isEnabled());
    writeFile(entry.entryPath(), "[Desktop Entry]\nExec=x\n[Desktop Action a]\nHidden=true\n");
    // Hidden under another group than [Desktop Entry] does not hide the entry.
    EXPECT_TRUE(entry.isEnabled());
}

TEST(StartupEntry, FailuresAreReported)
{
    StartupEntry entry("/opt/corvane/Corvane", "Corvane");
    // The autostart folder is a file: nothing can be written into it.
    const QString autostart = QFileInfo(entry.entryPath()).absolutePath();
    writeFile(autostart, "not a folder");
    EXPECT_FALSE(entry.enable());
    // A failed enable leaves no entry behind to be reported as enabled.
    EXPECT_FALSE(entry.isEnabled());
    ASSERT_TRUE(QFile::remove(autostart));

    // A folder that is not empty stands where the entry would be.
    writeFile(entry.entryPath() + "/inside", "x");
    // Unlike a missing entry, which disable reports as done, a removal that fails returns false.
    EXPECT_FALSE(entry.disable());
}
