/*
 * Tests VXMLDocument, the wrapper around TinyXML that the program uses to read outside XML. Any
 * failure, whether a missing path, malformed input or a refused document, is expected to come back
 * as an empty string, never as an exception. The bounds pinned here are 1000 levels of nesting, 64
 * attributes per element and 1024 printed characters, and a refused document holds no root at all.
 * Fixture tests first turn whitespace condensing off, as the program does at start. The load tests
 * also check the error text, the NoRootError case, and that each load replaces what the document
 * held before.
 */
#include "core/xml/VXMLDocument.h"

#include <QStringList>

#include <gtest/gtest.h>
#include <tinyxml.h>

namespace {

// TiXmlBase::SetCondenseWhiteSpace sets process-wide TinyXML state, so setting it before every
// fixture test means no test depends on which tests ran earlier.
class VXMLDocumentTest : public ::testing::Test
{
protected:
    // The program turns condensing off once at start; texts keep their spaces.
    void SetUp() override { TiXmlBase::SetCondenseWhiteSpace(false); }
};

// Concatenates piece the given number of times, so repeated("<a>", 3) gives "<a><a><a>"; a count
// of zero or less gives an empty array, and reserving first avoids regrowing for counts in the
// tens of thousands.
QByteArray repeated(const QByteArray &piece, int times)
{
    QByteArray out;
    out.reserve(piece.size() * times);
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

// Opens depth elements, puts inner in the middle, then closes them all: nested(2) is
// "<a><a>x</a></a>", so the text sits at path "a/a".
QByteArray nested(int depth, const QByteArray &inner = "x")
{
    return repeated("<a>", depth) + inner + repeated("</a>", depth);
}

// One text() lookup case; name labels the case in failure output through SCOPED_TRACE, and an
// empty expected value means the lookup must fail.
struct PathCase
{
    const char *name;
    QByteArray xml;
    QString path;
    QString expected;
};

// The &amp; entity must come back decoded as a plain '&', and the declaration before the root must
// not count as the root.
const QByteArray kAuth = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                         "<website_authentication><url>https://example.test/a?b=1&amp;c=2</url>"
                         "<user><id>42</id></user></website_authentication>";

} // namespace

TEST_F(VXMLDocumentTest, TextFollowsPathsAsWritten)
{
    // Together these fix the lookup rules: empty path segments are skipped, the root name must
    // match the first segment, the first same-named child wins, and text comes back only when the
    // element's first child is text, so an element holding an element gives empty. Any parse
    // error, including input cut short inside a comment, CDATA, quoted value or UTF-8 sequence,
    // also gives empty.
    const PathCase cases[] = {
        {"root and child", kAuth, "website_authentication/url", "https://example.test/a?b=1&c=2"},
        {"wrong root name", kAuth, "authentication/url", ""},
        {"doubled and surrounding slashes", kAuth, "//website_authentication//user/id/", "42"},
        {"missing child", kAuth, "website_authentication/user/name", ""},
        {"element holding an element", kAuth, "website_authentication/user", ""},
        {"empty path", kAuth, "///", ""},
        {"child element before the text", "<r><v><b/>text</v></r>", "r/v", ""},
        {"empty element", "<r><v/></r>", "r/v", ""},
        {"first of two same-named children", "<r><v>1</v><v>2</v></r>", "r/v", "1"},
        {"white space kept", "<r><v>  two  words\n</v></r>", "r/v", "  two  words\n"},
        {"UTF-8 text", "<r><v>caf\xC3\xA9 \xE2\x82\xAC</v></r>", "r/v",
         QString::fromUtf8("café €")},
        {"CDATA text", "<r><v><![CDATA[<not a tag>]]></v></r>", "r/v", "<not a tag>"},
        {"not well formed", "<r><v>1</w></r>", "r/v", ""},
        {"not XML at all", "HTTP/1.1 500 oops", "r", ""},
        {"empty input", "", "r", ""},
        {"unterminated comment", "<r><v>1</v><!-- open", "r/v", ""},
        {"unterminated CDATA", "<r><v><![CDATA[open</v></r>", "r/v", ""},
        {"unterminated quoted value", "<r><v a=\"open>1</v></r>", "r/v", ""},
        {"cut UTF-8 sequence", "<r><v>\xE2\x82</v></r>", "r/v", ""},
    };
    for (const PathCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The instance lookup and the static xmlValue must agree on every case, so a change to one
        // path without the other shows up here.
        EXPECT_EQ(VXMLDocument(c.xml).text(c.path), c.expected);
        EXPECT_EQ(VXMLDocument::xmlValue(c.xml, c.path), c.expected);
    }
}

TEST_F(VXMLDocumentTest, NestingUpToTheBoundParses)
{
    // Exactly 1000 nested elements are the deepest document accepted; the path is 1000 segments of
    // "a".
    const int depth = 1000;
    QStringList path;
    for (int i = 0; i < depth; ++i)
        path << QStringLiteral("a");
    EXPECT_EQ(VXMLDocument(nested(depth)).text(path.join('/')), QStringLiteral("x"));
    // One more level refuses the whole document, so even the 1000-step path that would still exist
    // comes back empty.
    EXPECT_EQ(VXMLDocument(nested(depth + 1)).text(path.join('/')), QString());
}

TEST_F(VXMLDocumentTest, SiblingsAndSkippedNodesDoNotCountAsNesting)
{
    // Many closed elements, comments full of tags, and values holding
    // markup characters: none of it nests.
    const QByteArray body = repeated("<e k=\"/>\" j='</e>'/><!-- <a><a><a> --><f>t</f>", 5000);
    // Each of the 5000 repetitions adds two closed elements at depth two, plus a comment, so the
    // real depth never exceeds two; the declaration and DOCTYPE also must not count as open
    // levels.
    const QByteArray xml = "<?xml version=\"1.0\"?><!DOCTYPE r><r>" + body + "<v>end</v></r>";
    EXPECT_EQ(VXMLDocument(xml).text("r/v"), QStringLiteral("end"));
}

// Each of these would make the parser recurse 100,000 levels deep (and
// crash) if the guard read the text differently from the parser.
TEST_F(VXMLDocumentTest, HostileNestingIsRefusedNotParsed)
{
    // One hundred times the depth bound, so any case the guard misreads would reach the parser's
    // recursion far past the limit.
    const int depth = 100000;
    // In every case the markup that looks like a close or self-close sits inside a quoted value, a
    // declaration or a byte sequence, so each repetition truly opens one more element.
    const struct
    {
        const char *name;
        QByteArray xml;
    } cases[] = {
        {"plain nesting", nested(depth)},
        {"self-closing look-alike inside a quoted value", repeated("<a b=\"/>\">", depth)},
        {"end tag inside a declaration value", repeated("<a><?xml version=\"></a>\"?>", depth)},
        {"end tag swallowed by a cut UTF-8 sequence",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + repeated("<a>\xF0</a>", depth)},
        {"unquoted value", repeated("<a b=c>", depth)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A refused document has no root, so even the single-segment path "a" finds nothing.
        EXPECT_EQ(VXMLDocument(c.xml).text("a"), QString());
    }
}

// TinyXML compares each attribute with all earlier ones of its element:
// 80,000 of them took 17 s.
TEST_F(VXMLDocumentTest, AttributesPerElementAreBounded)
{
    // Builds one element with the given number of attributes in the given form, followed by a
    // sibling holding "end"; element(2, "=x") is "<r><e a0=x a1=x/><v>end</v></r>".
    const auto element = [](int attributes, const QByteArray &form) {
        QByteArray tag = "<r><e";
        for (int i = 0; i < attributes; ++i)
            tag += " a" + QByteArray::number(i) + form;
        return tag + "/><v>end</v></r>";
    };
    // Double-quoted, single-quoted and unquoted values must each count toward the bound.
    for (const QByteArray &form : {QByteArray("=\"x\""), QByteArray("='x'"), QByteArray("=x")}) {
        SCOPED_TRACE(form.toStdString());
        // Sixty-four attributes still parse; sixty-five refuse the whole document, so even the
        // sibling v is lost.
        EXPECT_EQ(VXMLDocument(element(64, form)).text("r/v"), QStringLiteral("end"));
        EXPECT_EQ(VXMLDocument(element(65, form)).text("r/v"), QString());
        EXPECT_EQ(VXMLDocument(element(80000, form)).text("r/v"), QString());
    }
    // Many elements with a few attributes each are fine, and '=' inside
    // quoted values does not count.
    const QByteArray many =
        "<r>" + repeated("<e a=\"1=2=3\" b='=' c=\"\" d=\"4\" e=\"5\" f=\"6\" g=\"7\"/>", 20000) +
        "<v>end</v></r>";
    // The bound is per element, not per document: 20000 elements of seven attributes each, 140000
    // in all, must parse, and the '=' signs inside "1=2=3" and '=' must not be counted as extra
    // attributes.
    EXPECT_EQ(VXMLDocument(many).text("r/v"), QStringLiteral("end"));
}

TEST_F(VXMLDocumentTest, ParseIntoACallersDocumentAppliesTheSameGuard)
{
    // parse() fills a TiXmlDocument the caller owns and reports success as a bool.
    TiXmlDocument document;
    EXPECT_TRUE(VXMLDocument::parse(document, "<r><v>1</v></r>"));
    EXPECT_STREQ(document.RootElement()->Value(), "r");
    // The same document is reused: after a refused parse it reports an error and its earlier root
    // "r" is gone.
    EXPECT_FALSE(VXMLDocument::parse(document, nested(100000)));
    EXPECT_TRUE(document.Error());
    EXPECT_EQ(document.RootElement(), nullptr);
}

TEST_F(VXMLDocumentTest, ChildTextSkipsEmptyNames)
{
    const VXMLDocument doc("<r><user><id>7</id></user><ssl>true</ssl><v>own</v></r>");
    const TiXmlElement *root = doc.document().RootElement();
    ASSERT_NE(root, nullptr);
    const TiXmlElement *v = root->FirstChildElement("v");
    // childText walks from the element down through the named children in order, skipping empty
    // names wherever they fall, and returns the text of the last one reached.
    EXPECT_EQ(VXMLDocument::childText(root, "user", "id", ""), QStringLiteral("7"));
    EXPECT_EQ(VXMLDocument::childText(root, "", "user", "id"), QStringLiteral("7"));
    EXPECT_EQ(VXMLDocument::childText(root, "ssl"), QStringLiteral("true"));
    // With no names, childText returns the element's own text.
    EXPECT_EQ(VXMLDocument::childText(v), QStringLiteral("own"));
    EXPECT_EQ(VXMLDocument::childText(root, "user", "name"), QString());
    // A missing child or a null start element both give an empty string rather than failing.
    EXPECT_EQ(VXMLDocument::childText(nullptr, "user"), QString());
}

TEST_F(VXMLDocumentTest, AttributeAtPath)
{
    // The é in the url attribute is written as UTF-8 bytes and must come back decoded.
    const VXMLDocument doc("<feed version=\"3\"><item><enclosure url=\"http://u/\xC3\xA9\" "
                           "length=\"12\"/></item></feed>");
    const TiXmlElement *root = doc.document().RootElement();
    ASSERT_NE(root, nullptr);
    // In attributeAtPath the last segment names an attribute and any earlier ones name child
    // elements. Unlike text(), an empty segment in the middle fails rather than being skipped, and
    // a trailing slash leaves an empty attribute name, which also fails.
    const struct
    {
        QString path;
        QString expected;
    } cases[] = {
        {"version", "3"},
        {"item/enclosure/url", QString::fromUtf8("http://u/é")},
        {"item/enclosure/length", "12"},
        {"item/enclosure/", ""},
        {"item/missing/url", ""},
        {"item//enclosure/url", ""},
        {"item/enclosure/type", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(VXMLDocument::attributeAtPath(root, c.path), c.expected);
    }
    // A null start element gives an empty string.
    EXPECT_EQ(VXMLDocument::attributeAtPath(nullptr, "version"), QString());
}

TEST_F(VXMLDocumentTest, NodeToStringIsCompactAndCut)
{
    EXPECT_EQ(VXMLDocument::nodeToString(nullptr), QStringLiteral("NULL"));

    // The newlines and indentation between elements must not appear in the printed form.
    const VXMLDocument small("<r>\n  <v a=\"1\">t</v>\n</r>");
    EXPECT_EQ(VXMLDocument::nodeToString(small.document().RootElement()),
              QStringLiteral("<r><v a=\"1\">t</v></r>"));

    // "<r>" + text + "</r>" printed is 7 characters longer than the text.
    const QString exact = QString(1017, QLatin1Char('x'));
    // 1017 characters of text plus the 7 of "<r></r>" print as exactly 1024, the longest output
    // left whole.
    const VXMLDocument fits("<r>" + exact.toUtf8() + "</r>");
    EXPECT_EQ(VXMLDocument::nodeToString(fits.document().RootElement()), "<r>" + exact + "</r>");

    // One character more gives 1025, which is cut to the first 1021 characters and ended with
    // "..." so the result is again 1024.
    const QString over = QString(1018, QLatin1Char('x'));
    const VXMLDocument cut("<r>" + over.toUtf8() + "</r>");
    const QString printed = VXMLDocument::nodeToString(cut.document().RootElement());
    EXPECT_EQ(printed.size(), 1024);
    EXPECT_EQ(printed, ("<r>" + over + "</r>").left(1021) + "...");
}

// The secret's end tag lies beyond the cut: hiding comes first.
TEST_F(VXMLDocumentTest, NodeToStringHidesSecretsBeforeTheCut)
{
    // "<hash><first>" plus 987 x's fills 1000 characters, so the secret falls within the first
    // 1021 kept characters while "</sig>" straddles the cut; hiding after cutting would no longer
    // see a whole sig element.
    const QByteArray xml =
        "<hash><first>" + QByteArray(987, 'x') + "<sig>SEKRETVALUE42</sig></first></hash>";
    const VXMLDocument document(xml);
    const QString printed = VXMLDocument::nodeToString(document.document().RootElement());
    EXPECT_LE(printed.size(), 1024);
    EXPECT_TRUE(printed.startsWith("<hash><first>xxx"));
    EXPECT_FALSE(printed.contains(QStringLiteral("SEKRET")));
}

TEST(VXMLDocumentLoad, ReadsUpToTheFirstNulByte)
{
    VXMLDocument document;
    // The explicit size of 17 includes the NUL byte and the garbage after it; load must stop at
    // the NUL, so the unclosed '<' never reaches the parser.
    ASSERT_TRUE(document.load(QByteArray("<rooms/>\0garbage<", 17)));
    EXPECT_EQ(document.root()->ValueStr(), "rooms");
    // A successful load leaves the error text empty.
    EXPECT_TRUE(document.error().isEmpty());
}

TEST(VXMLDocumentLoad, RefusesEmptyMalformedAndRootlessBodies)
{
    const struct
    {
        // rootless marks the one case whose error must be NoRootError: a declaration alone parses
        // without error but yields no root.
        QByteArray body;
        bool rootless;
    } cases[] = {
        {QByteArray(), false},
        {QByteArray("not xml"), false},
        {QByteArray("<a><b></a>"), false},
        {QByteArray("<a>").repeated(100000), false},
        {QByteArray("<?xml version=\"1.0\"?>"), true},
    };
    for (const auto &c : cases) {
        VXMLDocument document;
        // An empty body, plain text, a mismatched end tag and 100000 unclosed levels are each
        // refused with some other error.
        EXPECT_FALSE(document.load(c.body)) << c.body.left(40).constData();
        EXPECT_FALSE(document.error().isEmpty());
        EXPECT_EQ(document.error() == VXMLDocument::NoRootError, c.rootless)
            << c.body.left(40).constData();
    }
}

TEST(VXMLDocumentLoad, ALoadReplacesWhatTheDocumentHeld)
{
    // The constructor loads the first body, so the a/b lookup works before any explicit load.
    VXMLDocument document(QByteArray("<a><b>1</b></a>"));
    ASSERT_EQ(document.text(QStringLiteral("a/b")), QStringLiteral("1"));
    EXPECT_FALSE(document.load(QByteArray("not xml")));
    // A failed load discards the earlier tree, not only the new input.
    EXPECT_TRUE(document.text(QStringLiteral("a/b")).isEmpty());
    EXPECT_TRUE(document.load(QByteArray("<c><d>2</d></c>")));
    EXPECT_EQ(document.text(QStringLiteral("c/d")), QStringLiteral("2"));
}
