#include "net/http/BufferIO.h"
#include "net/http/DummyIO.h"
#include "net/http/FileIO.h"
#include "net/http/HeaderIO.h"

#include <QBuffer>

#include <gtest/gtest.h>

#include <cstring>

namespace {
void feed(HeaderIO &sink, const QList<QByteArray> &lines)
{
    for (const QByteArray &line : lines) {
        // libcurl hands over one whole line per call, line end included.
        EXPECT_EQ(curlWriteCallback(const_cast<char *>(line.constData()), 1,
                                    static_cast<size_t>(line.size()), &sink),
                  static_cast<size_t>(line.size()));
    }
}
} // namespace

TEST(HeaderIO, OnlyTheLastResponseRemains)
{
    HeaderIO sink;
    feed(sink,
         {"HTTP/1.1 302 Found\r\n", "Location: /next\r\n", "X-Old: 1\r\n", "\r\n",
          "HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/2 200\r\n", "Content-Length: 5\r\n", "\r\n"});
    EXPECT_EQ(sink.headers(),
              (QMap<QString, QString>{{QStringLiteral("content-length"), QStringLiteral("5")}}));
}

TEST(HeaderIO, LineSplittingCases)
{
    struct Case
    {
        QByteArray line;
        QString name;
        QString value;
    };
    for (const Case &c :
         {Case{"ETag: \"abc\"\r\n", QStringLiteral("etag"), QStringLiteral("\"abc\"")},
          Case{"X-Two:  7\r\n", QStringLiteral("x-two"), QStringLiteral("7")},
          Case{"X-Empty:\r\n", QStringLiteral("x-empty"), QString()},
          Case{"X-Tight:7\r\n", QStringLiteral("x-tight"), QStringLiteral("7")},
          Case{"Location: http://h/a:b\r\n", QStringLiteral("location"),
               QStringLiteral("http://h/a:b")},
          Case{"X-Latin: caf\xe9\r\n", QStringLiteral("x-latin"), QStringLiteral("caf\u00e9")}}) {
        SCOPED_TRACE(c.line.toStdString());
        HeaderIO sink;
        feed(sink, {c.line});
        ASSERT_TRUE(sink.headers().contains(c.name));
        EXPECT_EQ(sink.headers().value(c.name), c.value);
    }
}

TEST(HeaderIO, RepeatedHeaderKeepsItsLastValue)
{
    HeaderIO sink;
    feed(sink, {"HTTP/1.1 200 OK\r\n", "Set-Cookie: a=1\r\n", "set-cookie: b=2\r\n", "\r\n"});
    EXPECT_EQ(sink.headers().value(QStringLiteral("set-cookie")), QStringLiteral("b=2"));
    char buffer[4];
    EXPECT_EQ(sink.read(buffer, 1, sizeof buffer), 0u);
}

TEST(BufferIO, SetDataRestartsReadingAtTheFirstByte)
{
    BufferIO io;
    EXPECT_EQ(io.write("written", 1, 7), 7u);
    char buffer[16] = {};
    io.setData("fresh");
    EXPECT_EQ(curlReadCallback(buffer, 1, 3, &io), 3u);
    EXPECT_EQ(QByteArray(buffer, 3), "fre");
    EXPECT_EQ(io.read(buffer, 1, sizeof buffer), 2u);
    EXPECT_EQ(QByteArray(buffer, 2), "sh");
    EXPECT_EQ(io.read(buffer, 1, sizeof buffer), 0u);
    EXPECT_EQ(io.data(), "fresh");
}

TEST(DummyIO, EmptySourceAndBottomlessSink)
{
    DummyIO io;
    char buffer[8];
    EXPECT_EQ(io.read(buffer, 1, sizeof buffer), 0u);
    EXPECT_EQ(io.write(nullptr, 1000, 1000), 1000000u);
}

TEST(FileIO, PassesDeviceResultsOnAndFailsWithoutDevice)
{
    QBuffer device;
    device.setData("device bytes");
    ASSERT_TRUE(device.open(QIODevice::ReadOnly));
    FileIO io(&device);
    char buffer[32];
    EXPECT_EQ(io.read(buffer, 1, 6), 6u);
    EXPECT_EQ(QByteArray(buffer, 6), "device");
    // A refused write reaches libcurl as a count it did not ask for.
    EXPECT_NE(io.write("x", 1, 1), 1u);
    EXPECT_EQ(io.setDevice(nullptr).device(), nullptr);
    EXPECT_NE(io.read(buffer, 1, 4), 4u);
    EXPECT_GT(io.read(buffer, 1, 4), 4u);
}
