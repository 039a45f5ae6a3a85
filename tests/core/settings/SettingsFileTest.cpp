#include "core/settings/SettingsFile.h"
#include "tests/core/ChildProcess.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QSettings>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

} // namespace

TEST(SettingsFile, WritesAPrivateFileQSettingsReadsAndLeavesNothingBeside)
{
    const QString folder = TestEnvironment::makeDir("settings");
    const QString path = folder + "/Conf.ini";
    SettingsFile file(path);
    ASSERT_TRUE(file.setValue(QStringLiteral("auth/email"), QStringLiteral("a@b.c")));
    ASSERT_TRUE(file.setValue(QStringLiteral("auth/userid"), 7));
    ASSERT_TRUE(
        file.setValue(QStringLiteral("syncdirs//h.example:8443/"), QStringLiteral("/x, y")));
    EXPECT_TRUE(file.errorString().isEmpty());

    const QSettings reader(path, QSettings::IniFormat);
    EXPECT_EQ(reader.value("auth/email").toString(), "a@b.c");
    EXPECT_EQ(reader.value("auth/userid").toInt(), 7);
    EXPECT_EQ(reader.value("syncdirs/h.example:8443").toString(), "/x, y");
    EXPECT_EQ(file.value(QStringLiteral("syncdirs/h.example:8443")).toString(), "/x, y");
    EXPECT_EQ(entriesOf(folder), QStringList{"Conf.ini"});
    struct stat info = {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A key removes its group's keys below it, as QSettings' own remove does.
    ASSERT_TRUE(file.remove(QStringLiteral("auth")));
    EXPECT_FALSE(file.contains(QStringLiteral("auth/email")));
    EXPECT_FALSE(SettingsFile(path).contains(QStringLiteral("auth/userid")));
    EXPECT_TRUE(SettingsFile(path).contains(QStringLiteral("syncdirs/h.example:8443")));
}

// Another writer's change, in this process or another, is read and kept by
// the next write, however quickly the writes follow each other.
TEST(SettingsFile, AnotherWritersChangesAreReadAndKept)
{
    const QString path = TestEnvironment::makeDir("settings") + "/Conf.ini";
    SettingsFile file(path);
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(file.setValue(QStringLiteral("mine/n"), round % 10));
        {
            QSettings other(path, QSettings::IniFormat);
            EXPECT_EQ(other.value("mine/n").toInt(), round % 10) << "read here";
            other.setValue("theirs/n", round % 10);
            other.sync();
        }
        EXPECT_EQ(file.value(QStringLiteral("theirs/n")).toInt(), round % 10);
    }
    ChildProcess child([&path] {
        QSettings other(path, QSettings::IniFormat);
        other.setValue("child/n", 1);
        other.sync();
        return QByteArray("done");
    });
    ASSERT_EQ(child.result(), "done");
    ASSERT_TRUE(file.setValue(QStringLiteral("mine/n"), 42));
    const QSettings reader(path, QSettings::IniFormat);
    EXPECT_EQ(reader.value("child/n").toInt(), 1);
    EXPECT_EQ(reader.value("theirs/n").toInt(), 9);
    EXPECT_EQ(reader.value("mine/n").toInt(), 42);
}

// What cannot be read whole is not written over: a write from the part that
// could be read would leave a shorter file than the one found.
TEST(SettingsFile, AFileThatCannotBeReadWholeIsLeftAsItIs)
{
    const QString path = TestEnvironment::makeDir("settings") + "/Conf.ini";
    const QByteArray damaged = "[auth]\nemail=a@b.c\n[not closed\npassword=sealed\n";
    writeBytes(path, damaged);
    SettingsFile file(path);
    EXPECT_FALSE(file.setValue(QStringLiteral("auth/userid"), 7));
    EXPECT_TRUE(file.errorString().contains(path)) << file.errorString().toStdString();
    EXPECT_EQ(readBytes(path), damaged);
}

// Killed at any point of a write, the file holds the old values or the new
// ones, whole.
TEST(SettingsFile, AKillDuringAWriteLeavesAWholeFile)
{
    const QString path = TestEnvironment::makeDir("settings") + "/Conf.ini";
    const QString shortValue = QStringLiteral("short");
    const QString longValue = QString(5000, QLatin1Char('l'));
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        ChildProcess writer([&](const ChildProcess::Report &report) {
            SettingsFile file(path);
            for (int i = 0;; ++i) {
                file.setValue(QStringLiteral("a/first"), i % 2 ? longValue : shortValue);
                file.setValue(QStringLiteral("b/second"), i % 2 ? longValue : shortValue);
                if (i == round)
                    report("running");
            }
            return QByteArray();
        });
        ASSERT_EQ(writer.read(7), "running");
        writer.kill();
        const QSettings reader(path, QSettings::IniFormat);
        EXPECT_EQ(reader.status(), QSettings::NoError);
        for (const char *key : {"a/first", "b/second"}) {
            const QString value = reader.value(key).toString();
            EXPECT_TRUE(value == shortValue || value == longValue) << key << " " << value.size();
        }
    }
}

// A write cut off by a kill leaves its scratch file, written or not yet read
// back, with the e-mail and the sealed password: removed at the next start.
// Nothing else beside the file goes, not even a link at a scratch name.
TEST(SettingsFile, TheScratchFilesOfCutOffWritesAreRemovedAndNothingElse)
{
    const QString folder = TestEnvironment::makeDir("settings");
    const QString path = folder + "/Conf.ini";
    ASSERT_TRUE(SettingsFile(path).setValue(QStringLiteral("auth/email"), QStringLiteral("a@b.c")));
    const QStringList left = {QStringLiteral("Conf.ini.Ab3xYz"),
                              QStringLiteral("Conf.ini.q1W2e3.written")};
    const QStringList kept = {
        QStringLiteral("Conf.ini"),         QStringLiteral("Conf.ini.bak"),
        QStringLiteral("Conf.ini.Ab3xY"),   QStringLiteral("Conf.ini.Ab3x-z"),
        QStringLiteral("Other.ini.Ab3xYz"), QStringLiteral("Conf.ini.Ab3xYz.old"),
        QStringLiteral("Conf.ini.ZZ9zz9")};
    for (const QString &name : left + kept.mid(1, 5))
        writeBytes(folder + "/" + name, "auth/email=a@b.c\n");
    const QString target = TestEnvironment::makeDir("elsewhere") + "/theirs";
    writeBytes(target, "theirs");
    ASSERT_TRUE(QFile::link(target, folder + "/" + kept.last()));

    EXPECT_TRUE(SettingsFile::removeLeftScratches(path).isEmpty());
    QStringList expected = kept;
    expected.sort();
    QStringList actual = entriesOf(folder);
    actual.sort();
    EXPECT_EQ(actual, expected);
    EXPECT_EQ(readBytes(target), QByteArray("theirs"));
}
