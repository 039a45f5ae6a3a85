#include "core/base/Logger.h"
#include "core/model/AccountContent.h"
#include "core/model/FileDatabase.h"
#include "core/model/MovedAsideRecord.h"
#include "core/model/Room.h"
#include "core/settings/Conf.h"
#include "core/settings/StartupEntry.h"
#include "tests/core/ChildProcess.h"
#include "tests/core/NearlyFullDisk.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

// The files the program rewrites in its data folder (and its autostart
// entry), each rewritten on a disk that is full or nearly so: the write
// fails and says so, and the file keeps its old content whole, with nothing
// left beside it.
namespace {

using DiskRoom = NearlyFullDisk::Room;

struct Place
{
    QString disk;    // the full disk's folder
    QString logPath; // on another disk, which has room
};

struct Rewrite
{
    const char *name;
    // The file's first content, written while the disk has room.
    std::function<bool(const Place &)> first;
    // The rewrite once the disk is full, with more than a block of content
    // (and less than the 16 KiB a QFileDevice buffers, which a QSaveFile
    // then commits unwritten); its answer.
    std::function<bool(const Place &, Logger &)> second;
    QString file; // below the disk's folder
    // The writer logs its own failure; the others tell their callers.
    bool logs;
};

std::unique_ptr<Conf> openConf(const Place &place)
{
    std::unique_ptr<Conf> conf = Conf::create();
    conf->setPreconfFile(place.disk + "/preconf.ini");
    conf->setConfFile(place.disk + "/Conf/Conf.ini");
    return conf;
}

bool writeContent(const QString &path, int rooms, Logger *logger)
{
    AccountContent content;
    for (int i = 0; i < rooms; ++i) {
        const RoomPtr room = Room::create();
        room->setId(QString::number(i));
        room->setName(QStringLiteral("Room number %1").arg(i));
        content.addRoom(room);
    }
    FileDatabase database(logger);
    database.setPath(path);
    return database.write(content);
}

QList<MovedAsideEntry> someEntries(int count)
{
    QList<MovedAsideEntry> entries;
    for (int i = 0; i < count; ++i)
        entries.append({QStringLiteral("Room/") + MovedAsideRecord::asideName(i),
                        QStringLiteral("Room/file %1.txt").arg(i),
                        QStringLiteral("Room/other %1.txt").arg(i), false, QString::number(i),
                        QStringLiteral("7"), 1});
    return entries;
}

void pointConfigAt(const Place &place)
{
    ::setenv("XDG_CONFIG_HOME", QFile::encodeName(place.disk + "/config").constData(), 1);
}

const Rewrite Rewrites[] = {
    {"Settings",
     [](const Place &place) {
         QDir().mkpath(place.disk + "/Conf");
         const std::unique_ptr<Conf> conf = openConf(place);
         return conf->setEmail(QStringLiteral("someone@example.com")) &&
                conf->setPassword(QStringLiteral("a password of some length")) &&
                conf->setUserId(7) &&
                // Longer than a lock file, which a settings writer makes first.
                conf->setSyncDirFor(QStringLiteral("corvane.example.com"),
                                    "/home/someone/" + QString(300, QLatin1Char('d')));
     },
     // A start that signs in: the settings are read and written again.
     [](const Place &place, Logger &logger) {
         const std::unique_ptr<Conf> conf = openConf(place);
         conf->setLogger(&logger);
         const bool written = conf->setEmail(QStringLiteral("someone.else@example.com"));
         conf->setLogger(nullptr);
         return written;
     },
     QStringLiteral("Conf/Conf.ini"), true},
    {"ContentFile",
     [](const Place &place) { return writeContent(place.disk + "/host_7.xml", 2, nullptr); },
     [](const Place &place, Logger &logger) {
         return writeContent(place.disk + "/host_7.xml", 400, &logger);
     },
     QStringLiteral("host_7.xml"), true},
    {"SetAsideRecord",
     [](const Place &place) {
         return MovedAsideRecord::write(place.disk + "/host_7.xml.aside", someEntries(1));
     },
     [](const Place &place, Logger &) {
         return MovedAsideRecord::write(place.disk + "/host_7.xml.aside", someEntries(40));
     },
     QStringLiteral("host_7.xml.aside"), false},
    {"AutostartEntry",
     [](const Place &place) {
         pointConfigAt(place);
         return StartupEntry(QStringLiteral("/opt/corvane/Corvane"), QStringLiteral("Corvane"))
             .enable();
     },
     [](const Place &place, Logger &) {
         pointConfigAt(place);
         const QString longPath = "/opt/" + QString(8000, QLatin1Char('c')) + "/Corvane";
         return StartupEntry(longPath, QStringLiteral("Corvane")).enable();
     },
     QStringLiteral("config/autostart/Corvane.desktop"), false},
};

QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

QStringList entriesBeside(const QString &path)
{
    QStringList names = QDir(QFileInfo(path).absolutePath())
                            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    names.removeAll(QStringLiteral("filler"));
    return names;
}

struct Outcome
{
    bool written = true;
    bool sameBytes = false;
    bool sameEntries = false;
    bool logged = false;
    bool realDisk = false;
    QString failure;
};

// In the child: everything between the first content and the look after
// the rewrite, so the mount ends with it.
QByteArray rewriteOnAFullDisk(const Rewrite &rewrite, DiskRoom room, const Place &place)
{
    NearlyFullDisk disk(place.disk);
    const QString file = place.disk + "/" + rewrite.file;
    if (!rewrite.first(place))
        return "failure=first content not written";
    const QByteArray before = readBytes(file);
    const QStringList entries = entriesBeside(file);
    Logger logger(place.logPath);
    if (!disk.fill(room))
        return "failure=" + disk.error().toUtf8();
    const bool written = rewrite.second(place, logger);
    const QByteArray log = readBytes(place.logPath);
    return QByteArray("written=") + (written ? "1" : "0") +
           "\nsameBytes=" + (readBytes(file) == before ? "1" : "0") +
           "\nsameEntries=" + (entriesBeside(file) == entries ? "1" : "0") +
           "\nlogged=" + (log.contains(" error: ") ? "1" : "0") +
           "\nrealDisk=" + (disk.isReal() ? "1" : "0") + "\nfailure=";
}

Outcome parse(const QByteArray &report)
{
    Outcome outcome;
    for (const QByteArray &line : report.split('\n')) {
        const QByteArray value = line.mid(line.indexOf('=') + 1);
        if (line.startsWith("written="))
            outcome.written = value == "1";
        else if (line.startsWith("sameBytes="))
            outcome.sameBytes = value == "1";
        else if (line.startsWith("sameEntries="))
            outcome.sameEntries = value == "1";
        else if (line.startsWith("logged="))
            outcome.logged = value == "1";
        else if (line.startsWith("realDisk="))
            outcome.realDisk = value == "1";
        else if (line.startsWith("failure="))
            outcome.failure = QString::fromUtf8(value);
    }
    return outcome;
}

class FullDiskTest : public ::testing::TestWithParam<std::tuple<int, DiskRoom>>
{};

} // namespace

TEST_P(FullDiskTest, ARewriteFailsAndLeavesTheFileWhole)
{
    const Rewrite &rewrite = Rewrites[std::get<0>(GetParam())];
    const DiskRoom room = std::get<1>(GetParam());
    const Place place{TestEnvironment::makeDir("disk"),
                      TestEnvironment::makeDir("log") + "/corvane.txt"};
    ChildProcess child([&] { return rewriteOnAFullDisk(rewrite, room, place); });
    const Outcome outcome = parse(child.result());
    ASSERT_TRUE(outcome.failure.isEmpty()) << outcome.failure.toStdString();
    EXPECT_FALSE(outcome.written) << "a rewrite that did not reach the disk is reported";
    EXPECT_TRUE(outcome.sameBytes) << "the old content stays whole";
    EXPECT_TRUE(outcome.sameEntries) << "nothing is left beside it";
    // A size limit standing in for a real disk also keeps the log short.
    if (rewrite.logs && outcome.realDisk)
        EXPECT_TRUE(outcome.logged) << "the failure is logged";
    if (!outcome.realDisk)
        std::printf("[ note     ] no tmpfs could be mounted: a file size limit stood in\n");
}

INSTANTIATE_TEST_SUITE_P(Files, FullDiskTest,
                         ::testing::Combine(::testing::Range(0, int(std::size(Rewrites))),
                                            ::testing::Values(DiskRoom::None, DiskRoom::OneBlock)),
                         [](const ::testing::TestParamInfo<std::tuple<int, DiskRoom>> &info) {
                             return std::string(Rewrites[std::get<0>(info.param)].name) +
                                    (std::get<1>(info.param) == DiskRoom::None ? "NoRoom"
                                                                               : "OneBlock");
                         });
