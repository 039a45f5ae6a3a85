/*
 * Round-trips several inputs through Gzip::pack and Gzip::unpack, and also through the system gzip
 * tool. The inputs are empty data, short text, a long run of one byte and random bytes. It also
 * checks that unpack returns no value for input that is not exactly one complete gzip member.
 */
#include "tools/webcontent/Gzip.h"

#include <QProcess>
#include <QRandomGenerator>

#include <gtest/gtest.h>

namespace {
QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &c : bytes) {
        c = static_cast<char>(QRandomGenerator::global()->bounded(256));
    }
    return bytes;
}

// Runs the system gzip with -c on standard input, so unpack is also checked against output it did
// not write itself; it waits up to 60 seconds.
QByteArray gzipTool(const QByteArray &data)
{
    QProcess gzip;
    gzip.start(QStringLiteral("gzip"), {QStringLiteral("-c")});
    gzip.write(data);
    gzip.closeWriteChannel();
    EXPECT_TRUE(gzip.waitForFinished(60000));
    return gzip.readAllStandardOutput();
}
} // namespace

TEST(Gzip, UnpacksWhatPackAndTheGzipToolMake)
{
    const QList<QByteArray> inputs{QByteArray(), QByteArray("crash at 0x0000"),
                                   QByteArray(200000, 'a'), randomBytes(70000)};
    for (const QByteArray &input : inputs) {
        EXPECT_EQ(Gzip::unpack(Gzip::pack(input)), input) << input.size();
        EXPECT_EQ(Gzip::unpack(gzipTool(input)), input) << input.size();
    }
}

TEST(Gzip, RefusesWhatIsNotOneCompleteMember)
{
    const QByteArray packed = Gzip::pack(randomBytes(5000));
    // The broken inputs are empty data, data with no gzip header, a member missing its last 4
    // trailer bytes, a 20-byte prefix of a member, and a full member followed by extra bytes.
    const QList<QByteArray> broken{QByteArray(), QByteArray("plain text, not gzip"),
                                   packed.left(packed.size() - 4), packed.left(20),
                                   packed + "trailing"};
    for (const QByteArray &input : broken) {
        EXPECT_FALSE(Gzip::unpack(input).has_value()) << input.size();
    }
}
