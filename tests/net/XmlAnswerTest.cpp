#include "net/XmlAnswer.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

namespace {
QByteArray nested(int depth)
{
    return QByteArray("<a>").repeated(depth) + QByteArray("</a>").repeated(depth);
}
} // namespace

TEST(XmlAnswer, ParsesUpToTheFirstNulByte)
{
    TiXmlDocument document;
    ASSERT_TRUE(XmlAnswer::parse(document, QByteArray("<rooms/>\0garbage<", 17)));
    EXPECT_EQ(document.RootElement()->ValueStr(), "rooms");
}

TEST(XmlAnswer, RefusesEmptyAndMalformedBodies)
{
    for (const QByteArray &body : {QByteArray(), QByteArray("not xml"), QByteArray("<a><b></a>"),
                                   QByteArray("<?xml version=\"1.0\"?>")}) {
        TiXmlDocument document;
        QByteArray error;
        EXPECT_FALSE(XmlAnswer::parse(document, body, &error)) << body.constData();
        EXPECT_FALSE(error.isEmpty());
    }
}

TEST(XmlAnswer, RefusesNestingBeyondTheLimitBeforeParsing)
{
    EXPECT_TRUE(XmlAnswer::nestingWithin(nested(256), 256));
    EXPECT_FALSE(XmlAnswer::nestingWithin(nested(257), 256));
    // Empty elements, comments and declarations open no level.
    EXPECT_TRUE(XmlAnswer::nestingWithin("<?xml version=\"1.0\"?><!-- c --><a><b/><b/></a>", 1));

    TiXmlDocument deep;
    QByteArray error;
    EXPECT_FALSE(XmlAnswer::parse(deep, nested(100000), &error));
    EXPECT_EQ(error, QByteArray("nesting too deep"));
}
