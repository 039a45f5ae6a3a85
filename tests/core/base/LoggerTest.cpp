/*
 * Drives Logger through its file and fallback paths. Each test writes into a folder of its own
 * made through TestEnvironment, then reads the file back with helpers that strip the zero padding
 * left by sparse files. Rotation is tested by bringing the file to around Logger::RotationSize
 * with makeLogOfSize, sometimes after the Logger is already open, then checking the .old
 * generation and the live file's size. Other tests cover level filtering, redaction of secrets,
 * concurrent writers across a rotation, and lines sent to Qt's debug output, caught by
 * DebugCapture, when there is no usable file.
 */
#include "core/base/Logger.h"

#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

// Every size check is written against the logger's own threshold, so the tests follow it if it
// changes.
constexpr qint64 Limit = Logger::RotationSize;

// A folder per test name keeps one test's log and .old file out of another test's file counts.
QString logPath(const QString &folder)
{
    return TestEnvironment::makeDir(folder) + QStringLiteral("/corvane.txt");
}

QString oldPath(const QString &path)
{
    return path + QStringLiteral(".old");
}

// A log file of exactly size bytes, sparse so that tests stay quick.
void makeLogOfSize(const QString &path, qint64 size)
{
    // WriteOnly truncates an existing log first, so calling this on an open logger's file replaces
    // its content with size zero bytes. An ASSERT failing here returns only from this helper, not
    // from the test.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(file.resize(size));
}

QByteArray contentOf(const QString &path)
{
    // A missing or unreadable file reads as empty, so a test sees zero lines rather than failing
    // here.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The written lines, without the padding of a sparse start.
QStringList linesOf(const QString &path)
{
    QStringList lines;
    // The zero padding has no newlines, so it sits at the front of the first written line.
    // Stripping it leaves the stamped text, and a chunk of padding alone becomes empty and is
    // skipped.
    for (QByteArray line : contentOf(path).split('\n')) {
        while (line.startsWith('\0'))
            line.remove(0, 1);
        if (!line.isEmpty())
            lines << QString::fromUtf8(line);
    }
    return lines;
}

// 21 is the stamp: 19 characters of date and time plus the colon and the blank. For "first" that
// is 21 + 5 + 1 = 27 bytes. Characters beyond ASCII count by their UTF-8 bytes.
qint64 lineSize(const QString &message)
{
    // "yyyy-MM-ddTHH:mm:ss: " + message + "\n"
    return 21 + message.toUtf8().size() + 1;
}

// Cleared by each new DebugCapture, so a test sees only its own messages. It has no lock, and the
// tests that read it log from one thread.
QStringList g_debugLines;

void captureDebug(QtMsgType, const QMessageLogContext &, const QString &message)
{
    g_debugLines << message;
}

class DebugCapture
{
public:
    DebugCapture()
    {
        g_debugLines.clear();
        // Keeps the handler Qt had so the destructor can put it back. Without that, later tests'
        // debug output would keep landing in g_debugLines.
        previous_ = qInstallMessageHandler(captureDebug);
    }
    ~DebugCapture() { qInstallMessageHandler(previous_); }
    DebugCapture(const DebugCapture &) = delete;
    DebugCapture &operator=(const DebugCapture &) = delete;

private:
    QtMessageHandler previous_;
};

TEST(Logger, LinesAreStampedUtf8AndTheFileIsPrivate)
{
    const QString path = logPath(QStringLiteral("format"));
    {
        Logger logger(path);
        EXPECT_EQ(logger.path(), path);
        logger.log(QStringLiteral("Starting Cova! Version 3.0.0"));
        logger.log(QStringLiteral("Folder::x info: caf\u00e9 \u2615 \U0001F600"));
    }
    const QStringList lines = linesOf(path);
    ASSERT_EQ(lines.size(), 2);
    const QRegularExpression stamp(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d: "));
    EXPECT_TRUE(stamp.match(lines.at(0)).hasMatch()) << lines.at(0).toStdString();
    EXPECT_TRUE(lines.at(0).endsWith(QStringLiteral(": Starting Cova! Version 3.0.0")));
    EXPECT_TRUE(
        lines.at(1).endsWith(QStringLiteral(": Folder::x info: caf\u00e9 \u2615 \U0001F600")));
    // The same text as raw bytes: é takes two bytes, the cup three and the emoji four.
    EXPECT_TRUE(contentOf(path).contains("caf\xc3\xa9 \xe2\x98\x95 \xf0\x9f\x98\x80"));
    struct stat info
    {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    // Masking with 0777 keeps only the permission bits. 0600 means only the owner may read or
    // write the log.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(Logger, SecretsNeverReachTheFile)
{
    const QString path = logPath(QStringLiteral("secrets"));
    {
        Logger logger(path);
        // Level 0 lets the trace-level lines below through, so the test reaches the redaction
        // rather than the level filter.
        logger.setLevel(0);
        logger.log(QStringLiteral(
                       "HttpConnection::Execute: info request: POST https://h/corvane/api/login "
                       "user[password]=hunter2&user[email]=a%40b"),
                   0);
        logger.log(
            QStringLiteral("HttpConnection::Execute: info answer: 200 Set-Cookie: _s=SESSION42"),
            0);
    }
    const QByteArray written = contentOf(path);
    EXPECT_FALSE(written.contains("hunter2"));
    EXPECT_FALSE(written.contains("SESSION42"));
    EXPECT_TRUE(written.contains("user[password]=***&user[email]=a%40b"));
}

TEST(Logger, LevelThreshold)
{
    const QString path = logPath(QStringLiteral("levels"));
    Logger logger(path);
    // The four calls below show a line kept when its level is at least the logger's: 0 is dropped
    // and 1 kept at level 1, 0 is kept at level 0, and 1 is dropped at level 2.
    EXPECT_EQ(logger.level(), 1);
    logger.log(QStringLiteral("trace"), 0);
    logger.log(QStringLiteral("kept"), 1);
    logger.setLevel(0);
    logger.log(QStringLiteral("trace now"), 0);
    logger.setLevel(2);
    logger.log(QStringLiteral("dropped"), 1);
    const QStringList lines = linesOf(path);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines.at(0).endsWith(QStringLiteral(": kept")));
    EXPECT_TRUE(lines.at(1).endsWith(QStringLiteral(": trace now")));
}

TEST(Logger, ExactlyTheLimitIsKeptOneByteMoreRotatesOnTheNextLine)
{
    const QString path = logPath(QStringLiteral("boundary"));
    makeLogOfSize(path, Limit);
    Logger logger(path);
    EXPECT_FALSE(QFile::exists(oldPath(path)));
    logger.log(QStringLiteral("first"));
    EXPECT_FALSE(QFile::exists(oldPath(path)));
    EXPECT_EQ(QFileInfo(path).size(), Limit + lineSize(QStringLiteral("first")));

    // The file now holds Limit + 27 bytes, over the limit, so this line first rotates it. The .old
    // file gets exactly those bytes and the live file holds only "second".
    logger.log(QStringLiteral("second"));
    EXPECT_EQ(QFileInfo(oldPath(path)).size(), Limit + lineSize(QStringLiteral("first")));
    const QStringList lines = linesOf(path);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.at(0).endsWith(QStringLiteral(": second")));
}

TEST(Logger, AnOversizedLogRotatesAtStart)
{
    const struct
    {
        qint64 size;
        bool rotated;
    } cases[] = {{Limit, false}, {Limit + 1, true}};
    for (const auto &c : cases) {
        // The size in the folder name keeps the two cases' files apart. Limit stays in place,
        // while Limit + 1 is moved aside at construction and the live file starts at zero.
        const QString path = logPath(QStringLiteral("start%1").arg(c.size));
        makeLogOfSize(path, c.size);
        Logger logger(path);
        EXPECT_EQ(QFile::exists(oldPath(path)), c.rotated) << c.size;
        EXPECT_EQ(QFileInfo(path).size(), c.rotated ? 0 : Limit) << c.size;
        logger.log(QStringLiteral("after"));
        EXPECT_EQ(QFileInfo(path).size(),
                  (c.rotated ? 0 : Limit) + lineSize(QStringLiteral("after")));
    }
}

TEST(Logger, ADroppedLineStillRotates)
{
    const QString path = logPath(QStringLiteral("dropped"));
    Logger logger(path);
    // The file goes over the limit after the Logger is open, so the size is checked on the log
    // call itself. The check runs even for this level-0 line, which the default level drops.
    makeLogOfSize(path, Limit + 1);
    logger.log(QStringLiteral("trace"), 0);
    EXPECT_EQ(QFileInfo(oldPath(path)).size(), Limit + 1);
    EXPECT_EQ(QFileInfo(path).size(), 0);
}

TEST(Logger, TwoRotationsKeepOnlyTheNewestOldFile)
{
    const QString path = logPath(QStringLiteral("twice"));
    Logger logger(path);
    makeLogOfSize(path, Limit + 1);
    logger.log(QStringLiteral("one"));
    makeLogOfSize(path, Limit + 7);
    logger.log(QStringLiteral("two"));
    // The second rotation replaces the first .old with the Limit + 7 generation, leaving just two
    // files in the folder.
    EXPECT_EQ(QFileInfo(oldPath(path)).size(), Limit + 7);
    EXPECT_EQ(QDir(QFileInfo(path).path()).entryList(QDir::Files | QDir::NoDotAndDotDot).size(), 2);
    const QStringList lines = linesOf(path);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.at(0).endsWith(QStringLiteral(": two")));
}

TEST(Logger, AFailedRotationTruncatesAndSaysSo)
{
    const QString path = logPath(QStringLiteral("stuck"));
    // A non-empty folder where the old generation should go: it can be
    // neither removed nor replaced by the rename.
    ASSERT_TRUE(QDir().mkpath(oldPath(path) + QStringLiteral("/keep")));
    Logger logger(path);
    makeLogOfSize(path, Limit + 1);
    logger.log(QStringLiteral("after the failed rotation"));
    EXPECT_TRUE(QFileInfo(oldPath(path)).isDir());
    const QStringList lines = linesOf(path);
    // The rename fails, so the logger truncates the live file and writes a rotate warning ahead of
    // the message. The size under 1024 shows the oversized content was dropped.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines.at(0).contains(QStringLiteral("Logger::rotate warning: ")));
    EXPECT_TRUE(lines.at(1).endsWith(QStringLiteral(": after the failed rotation")));
    EXPECT_LT(QFileInfo(path).size(), 1024);
}

TEST(Logger, ConcurrentWritersAcrossARotationLoseAndMixNothing)
{
    const QString path = logPath(QStringLiteral("threads"));
    // Starting 20000 bytes below the limit, the 3200 lines of about 80 bytes each cross it
    // partway, so some writers run into the rotation.
    makeLogOfSize(path, Limit - 20000);
    constexpr int Threads = 8;
    constexpr int Lines = 400;
    {
        Logger logger(path);
        std::vector<std::thread> writers;
        for (int t = 0; t < Threads; ++t) {
            writers.emplace_back([&logger, t] {
                for (int i = 0; i < Lines; ++i)
                    logger.log(QStringLiteral("writer %1 line %2 %3")
                                   .arg(t)
                                   .arg(i)
                                   .arg(QString(40, u'x')));
            });
        }
        for (std::thread &writer : writers)
            writer.join();
    }
    ASSERT_TRUE(QFile::exists(oldPath(path)));
    EXPECT_GT(QFileInfo(oldPath(path)).size(), Limit);
    EXPECT_LT(QFileInfo(path).size(), Limit);

    const QRegularExpression shape(QStringLiteral(
        "^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d: writer (\\d) line (\\d+) x{40}$"));
    QList<int> next(Threads, 0);
    int total = 0;
    // Reading .old and then the live file gives each writer's sequence in order. A cut or merged
    // line fails the pattern, a repeated or skipped line breaks the count, and the total catches
    // lines lost at the end.
    for (const QString &file : {oldPath(path), path}) {
        for (const QString &line : linesOf(file)) {
            const QRegularExpressionMatch m = shape.match(line);
            ASSERT_TRUE(m.hasMatch()) << line.left(200).toStdString();
            const int writer = m.captured(1).toInt();
            // Each writer's lines appear once each, in its own order.
            ASSERT_EQ(m.captured(2).toInt(), next[writer]) << "writer " << writer;
            ++next[writer];
            ++total;
        }
    }
    EXPECT_EQ(total, Threads * Lines);
}

TEST(Logger, WithoutAFileLinesGoToTheDebugOutput)
{
    DebugCapture capture;
    // Built without a path, the logger writes to Qt's debug output and still applies the level, so
    // only one of the two lines arrives.
    Logger logger;
    EXPECT_TRUE(logger.path().isEmpty());
    logger.log(QStringLiteral("to debug"));
    logger.log(QStringLiteral("trace"), 0);
    ASSERT_EQ(g_debugLines.size(), 1);
    EXPECT_TRUE(g_debugLines.at(0).endsWith(QStringLiteral(": to debug")));
}

TEST(Logger, AFileThatCannotBeOpenedSendsLinesToTheDebugOutput)
{
    // A regular file where the log's folder should be: ENOTDIR, even as root.
    const QString blocker =
        TestEnvironment::makeDir(QStringLiteral("blocked")) + QStringLiteral("/notadir");
    {
        QFile file(blocker);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    DebugCapture capture;
    // A path under a regular file cannot be opened, so the line goes to the debug output rather
    // than being lost.
    Logger logger(blocker + QStringLiteral("/corvane.txt"));
    logger.log(QStringLiteral("still seen"));
    ASSERT_EQ(g_debugLines.size(), 1);
    EXPECT_TRUE(g_debugLines.at(0).endsWith(QStringLiteral(": still seen")));
}

} // namespace
