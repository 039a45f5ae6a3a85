/*
 * Tests the string and path helpers: elideText shortening text to at most n UTF-16 units without
 * splitting a surrogate pair, the round trips between QString and wide, UTF-8 and native path
 * forms, and escapeControlCharacters. Each table is run in a loop, with the input and n printed
 * beside any failure.
 */
#include "core/base/PathHelpers.h"

#include <gtest/gtest.h>

namespace {

TEST(PathHelpers, ElideText)
{
    // Worked case: "abcdefghij" with n=8 keeps 5 characters and adds three dots, for 8 in all.
    // With n=4 only "a..." is left. From n=3 down there is no room for the dots, so the plain
    // first n characters are returned. A negative n gives an empty string.
    const struct
    {
        const char *text;
        qsizetype n;
        const char *expected;
    } cases[] = {
        {"abcdefghij", 8, "abcde..."},
        {"abcdefghij", 10, "abcdefghij"},
        {"abcdefghij", 11, "abcdefghij"},
        {"abcdefghij", 4, "a..."},
        {"abcdefghij", 3, "abc"},
        {"abcdefghij", 1, "a"},
        {"abcdefghij", 0, ""},
        {"abcdefghij", -2, ""},
        {"ab", 3, "ab"},
        {"", 0, ""},
    };
    for (const auto &c : cases) {
        const QString result = elideText(QString::fromUtf8(c.text), c.n);
        EXPECT_EQ(result.toStdString(), c.expected) << c.text << " n=" << c.n;
        // Whatever the case, the result never passes n, and a negative n is clamped to zero.
        EXPECT_LE(result.size(), std::max<qsizetype>(c.n, 0));
    }
}

TEST(PathHelpers, ElideTextNeverSplitsASurrogatePair)
{
    // The emoji takes two UTF-16 units, so text.size() is 10. The loop tries every cut from 0 to
    // 9, including n=2, where a plain cut would fall between the two halves of the pair.
    const QString text = QStringLiteral("a\U0001F600bcdefgh"); // 'a', a pair, 7 more
    for (qsizetype n = 0; n < text.size(); ++n) {
        const QString result = elideText(text, n);
        EXPECT_LE(result.size(), n);
        for (qsizetype i = 0; i < result.size(); ++i) {
            // A high half must be followed by its low half, and a low half must have a high half
            // just before it. A cut that splits a pair fails one of the two checks.
            if (result.at(i).isHighSurrogate()) {
                EXPECT_TRUE(i + 1 < result.size() && result.at(i + 1).isLowSurrogate())
                    << "n=" << n;
            }
            if (result.at(i).isLowSurrogate()) {
                EXPECT_TRUE(i > 0 && result.at(i - 1).isHighSurrogate()) << "n=" << n;
            }
        }
    }
}

TEST(PathHelpers, ConversionsRoundTrip)
{
    const QString text = QStringLiteral("/home/u/Corvane/caf\u00e9 \U0001F600/a\\b.txt");
    EXPECT_EQ(fromStdWString(toStdWString(text)), text);
    EXPECT_EQ(fromUtf8StdString(toUtf8StdString(text)), text);
    EXPECT_EQ(fromUtf8Bytes(text.toUtf8()), text);
    EXPECT_EQ(toUtf8StdString(text), text.toUtf8().toStdString());
    // Linux has one separator and no long form: a backslash stays a name character.
    EXPECT_EQ(fromNativeWPath(toNativeWPath(text)), text);
    EXPECT_EQ(toLongWPath(text), toNativeWPath(text));
    // Slashes pass through the native wide form unchanged.
    EXPECT_EQ(toNativeWPath(QStringLiteral("/a/b")), std::wstring(L"/a/b"));
}

} // namespace

TEST(PathHelpers, EscapeControlCharactersKeepsALogLineWhole)
{
    // Newline, carriage return and tab become the C-style escapes \n, \r and \t. Other control
    // characters, including ESC, DEL and NUL, become \x with two lowercase hex digits. Non-ASCII
    // letters such as ü are left alone.
    const struct
    {
        QString text;
        const char *expected;
    } cases[] = {
        {QStringLiteral("/r/Files/plain ü.txt"), "/r/Files/plain ü.txt"},
        {QStringLiteral("/r/Files/line\nbreak.txt"), "/r/Files/line\\nbreak.txt"},
        {QStringLiteral("/r/Files/cr\rname.txt"), "/r/Files/cr\\rname.txt"},
        {QStringLiteral("tab\there"), "tab\\there"},
        {QStringLiteral("esc\x1b[31mred"), "esc\\x1b[31mred"},
        {QStringLiteral("del\x7f"), "del\\x7f"},
        {QString(QChar(0)) + QStringLiteral("nul"), "\\x00nul"},
    };
    for (const auto &c : cases) {
        const QString escaped = escapeControlCharacters(c.text);
        EXPECT_EQ(escaped.toStdString(), c.expected);
        // Whatever else is escaped, no raw line break may survive, so a logged path stays on one
        // log line.
        EXPECT_FALSE(escaped.contains(QLatin1Char('\n')));
    }
}
