#include "app/shell/ShellResponder.h"
#include "shellext/WorkingThread.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {
QByteArray idBytes(quint64 id)
{
    QByteArray out(8, '\0');
    std::memcpy(out.data(), &id, 8);
    return out;
}

TEST(WorkingThreadCodecTest, PathsEncodeAsRootLineAndOneLinePerPathAndDecodeBack)
{
    struct Case
    {
        QStringList paths;
        QByteArray encoded;
    };
    const Case cases[] = {
        {{"/home/u/Documents/Corvane/Photos"}, "\nhome/u/Documents/Corvane/Photos"},
        {{"/r/x/a.txt", "/r/x/b.txt"}, "\nr/x/a.txt\nr/x/b.txt"},
        {{"/r/Été"}, "\nr/\xc3\x89t\xc3\xa9"},
        {{"relative/name"}, "relative\nname"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(WorkingThread::encodePaths(c.paths), c.encoded);
        EXPECT_EQ(ShellResponder::decodePaths(c.encoded), c.paths);
    }
}

TEST(WorkingThreadCodecTest, ItemsReplyDecodesCompleteItemsOnly)
{
    struct Case
    {
        const char *name;
        QByteArray reply;
        QList<quint64> ids;
        QStringList labels;
    };
    const Case cases[] = {
        {"empty", {}, {}, {}},
        {"count zero", QByteArray(1, '\0'), {}, {}},
        {"one refresh item", "\x01" + idBytes(0) + "Refresh Photos", {0}, {"Refresh Photos"}},
        {"two items",
         "\x02" + idBytes(0) + idBytes((quint64(3) << 32) | 1) + "A\nB",
         {0, (quint64(3) << 32) | 1},
         {"A", "B"}},
        {"label cut at a NUL", "\x01" + idBytes(7) + QByteArray("Lab\0el", 6), {7}, {"Lab"}},
        {"UTF-8 label", "\x01" + idBytes(0) + "Refresh \xc3\x89t\xc3\xa9", {0}, {"Refresh Été"}},
        {"negative count", "\x80" + idBytes(0) + "x", {}, {}},
        {"fewer ids than counted", "\x02" + idBytes(0), {}, {}},
        {"fewer labels than counted", "\x02" + idBytes(1) + idBytes(2) + "only", {1}, {"only"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QList<MenuItem> items = WorkingThread::decodeItems(c.reply);
        ASSERT_EQ(items.size(), c.ids.size());
        for (qsizetype i = 0; i < items.size(); ++i) {
            EXPECT_EQ(items[i].id, c.ids[i]);
            EXPECT_EQ(items[i].label, c.labels[i]);
        }
    }
}
} // namespace
