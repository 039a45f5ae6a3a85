#include "core/base/StringBlock.h"

#include <QList>
#include <QString>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Texts of every kind the block meets: empty, one character, Latin-1 above
// ASCII, the longest it shares and the shortest it does not.
QList<QByteArray> sampleTexts()
{
    return {"",
            "a",
            "IMG_10000.JPG",
            "Quarterly report 10001 (final).docx",
            "caf\xe9 \xff\xa0",
            QByteArray(StringBlock::MaxShared, 'x'),
            QByteArray(StringBlock::MaxShared + 1, 'y')};
}

} // namespace

// Enough strings to fill several blocks, each as QString::fromLatin1 makes
// it: the same text, empty but not null for the empty text, and ended by a
// null character as a QString's data is.
TEST(StringBlock, StringsAreThoseOfFromLatin1)
{
    StringBlock block;
    QList<QString> made;
    QList<QString> expected;
    const QList<QByteArray> texts = sampleTexts();
    for (int round = 0; round < 3 * StringBlock::BlockChars / 40; ++round) {
        for (const QByteArray &text : texts) {
            made.append(block.fromLatin1(text));
            expected.append(QString::fromLatin1(text));
        }
    }
    ASSERT_EQ(made.size(), expected.size());
    for (qsizetype i = 0; i < made.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(made[i], expected[i]);
        EXPECT_EQ(made[i].isNull(), expected[i].isNull());
        EXPECT_EQ(made[i].utf16()[made[i].size()], u'\0');
    }
}

// The strings hold their block: they stay whole once the maker and the
// other strings of the block are gone (the sanitizer build catches a read
// of freed memory).
TEST(StringBlock, StringsOutliveTheirMakerAndNeighbours)
{
    QString kept;
    {
        auto block = std::make_unique<StringBlock>();
        QList<QString> others;
        for (int i = 0; i < 10; ++i)
            others.append(block->fromLatin1(QByteArray::number(i)));
        kept = block->fromLatin1("kept.txt");
        for (int i = 0; i < 10; ++i)
            others.append(block->fromLatin1(QByteArray::number(i)));
        block.reset();
    }
    EXPECT_EQ(kept, QStringLiteral("kept.txt"));
    EXPECT_EQ(kept.utf16()[kept.size()], u'\0');
}

// A change to one string leaves the strings beside it in the block as they
// were, whether it is shared or the last one left of its block.
TEST(StringBlock, ChangingOneStringLeavesItsNeighbours)
{
    auto block = std::make_unique<StringBlock>();
    QString first = block->fromLatin1("first");
    QString middle = block->fromLatin1("middle");
    QString last = block->fromLatin1("last");
    block.reset();

    middle.append(QStringLiteral(" and a good deal more"));
    middle[0] = QLatin1Char('M');
    first.resize(2);
    first.append(QLatin1Char('!'));
    EXPECT_EQ(first, QStringLiteral("fi!"));
    EXPECT_EQ(middle, QStringLiteral("Middle and a good deal more"));
    EXPECT_EQ(last, QStringLiteral("last"));

    // Alone in its block now, the string may grow where its neighbours were.
    QString alone = std::move(last);
    first.clear();
    middle.clear();
    alone.append(QString(500, QLatin1Char('z')));
    alone.prepend(QStringLiteral(">"));
    EXPECT_EQ(alone, QStringLiteral(">last") + QString(500, QLatin1Char('z')));
}
