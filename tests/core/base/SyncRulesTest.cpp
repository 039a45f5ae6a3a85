/*
 * Checks the SyncRules patterns in two ways. A parameterized table runs each pattern accessor
 * against sample texts and expects a match or not. A second test requires the byte-level
 * isStagingFileName rule to agree with stagingFilePattern on a set of tricky names.
 */
#include "core/base/SyncRules.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

// pattern points at an accessor that returns a reference to a QRegularExpression. The table
// therefore names the pattern to use instead of holding a copy of it.
struct PatternCase
{
    const QRegularExpression &(*pattern)();
    const char *name;
    const char *text;
    bool found;
};

// With PrintTo, gtest names a failing parameter by pattern and text instead of dumping the
// struct's raw bytes.
void PrintTo(const PatternCase &c, std::ostream *os)
{
    *os << c.name << " on \"" << c.text << "\"";
}

class Patterns : public ::testing::TestWithParam<PatternCase>
{};

TEST_P(Patterns, FindWhatTheyShould)
{
    const PatternCase &c = GetParam();
    // An invalid pattern never matches. Checking validity first stops the false cases from passing
    // by accident.
    ASSERT_TRUE(c.pattern().isValid());
    EXPECT_EQ(c.pattern().match(QString::fromUtf8(c.text)).hasMatch(), c.found);
}

constexpr auto conflict = &SyncRules::conflictCopyPattern;
constexpr auto invalid = &SyncRules::invalidNamePattern;
constexpr auto ignored = &SyncRules::ignoredPathPattern;
constexpr auto staging = &SyncRules::stagingFilePattern;

// Read from the rows: a conflict copy needs exactly one digit after a lowercase ".conflict ", then
// either nothing, one extension or a folder. A trailing newline is refused, so each pattern must
// end at the true end of the text. Ignored paths are hidden components, __MACOSX in any case, or
// names ending in thumbs.db. Invalid names contain : / < > " ? * or |, but backslash and newline
// are allowed. Staging names must be the last component, start with a dot, and have at least one
// character between ".corvane-" and ".part".
INSTANTIATE_TEST_SUITE_P(
    Table, Patterns,
    ::testing::Values(
        PatternCase{conflict, "conflict", "a/photo.conflict 1.jpg", true},
        PatternCase{conflict, "conflict", "a/b.conflict 2/c", true},
        PatternCase{conflict, "conflict", "a/b.conflict 3", true},
        PatternCase{conflict, "conflict", "a/b.conflict 12.jpg", false},
        PatternCase{conflict, "conflict", "a/b.CONFLICT 1", false},
        PatternCase{conflict, "conflict", "a/b.conflict 1.tar.gz", false},
        PatternCase{conflict, "conflict", "a/b.conflict 1\n", false},
        PatternCase{conflict, "conflict", "a/b.conflict1", false},
        PatternCase{ignored, "ignored", "/room/.hidden", true},
        PatternCase{ignored, "ignored", "/room/a/.git/config", true},
        PatternCase{ignored, "ignored", "/room/__MACOSX", true},
        PatternCase{ignored, "ignored", "/room/__macosx/x", true},
        PatternCase{ignored, "ignored", "/room/THUMBS.DB", true},
        PatternCase{ignored, "ignored", "/room/oldThumbs.db", true},
        PatternCase{ignored, "ignored", "/room/my.file", false},
        PatternCase{ignored, "ignored", "/room/__MACOSXfoo", false},
        PatternCase{ignored, "ignored", "/room/Thumbs.db\n", false},
        PatternCase{ignored, "ignored", "/room/__MACOSX\n", false},
        PatternCase{ignored, "ignored", "/room/Thumbs.dbx", false},
        PatternCase{invalid, "invalid", "a:b", true}, PatternCase{invalid, "invalid", "a/b", true},
        PatternCase{invalid, "invalid", "a<b", true}, PatternCase{invalid, "invalid", "a>b", true},
        PatternCase{invalid, "invalid", "a\"b", true}, PatternCase{invalid, "invalid", "a?b", true},
        PatternCase{invalid, "invalid", "a*b", true}, PatternCase{invalid, "invalid", "a|b", true},
        PatternCase{invalid, "invalid", "a\\b", false},
        PatternCase{invalid, "invalid", "plain name (1).txt", false},
        PatternCase{invalid, "invalid", "line\nbreak", false},
        PatternCase{staging, "staging", "/room/.m.txt.corvane-1x9z.part", true},
        PatternCase{staging, "staging", ".m.corvane-0.part", true},
        PatternCase{staging, "staging", "/room/m.txt.corvane-1x9z.part", false},
        PatternCase{staging, "staging", "/room/.m.txt.corvane-1x9z.part/x", false},
        PatternCase{staging, "staging", "/room/.m.txt.corvane-.part", false},
        PatternCase{staging, "staging", "/room/.m.txt.part", false}));

// The byte rule that the directory monitor asks of every name says what the
// pattern says of that name.
TEST(StagingFileName, AgreesWithThePattern)
{
    // The names probe edges where a byte rule and a regex can differ: an empty name, an uppercase
    // suffix, a trailing extra extension, a repeated marker, a hyphen inside the suffix and
    // multi-byte UTF-8.
    for (const char *name :
         {".m.txt.corvane-1x9z.part", ".m.corvane-0.part", "..corvane-0.part", ".corvane-0.part",
          "m.txt.corvane-1x9z.part", ".m.txt.corvane-.part", ".m.txt.part", ".part", "",
          ".m.txt.corvane-1X9Z.part", ".m.txt.corvane-1x9z.part.txt", ".m.corvane-a.corvane-.part",
          ".m.corvane-a-b.part", ".m.corvane-ab.corvane-cd.part",
          ".\xc3\xa9t\xc3\xa9.corvane-7.part"}) {
        // The byte rule is given the raw char pointer, while the pattern is given the name decoded
        // from UTF-8.
        EXPECT_EQ(SyncRules::isStagingFileName(name),
                  SyncRules::stagingFilePattern().match(QString::fromUtf8(name)).hasMatch())
            << name;
    }
}

} // namespace
