#include "net/api/XmlAnswer.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

TEST(XmlAnswer, ParsesUpToTheFirstNulByte)
{
    TiXmlDocument document;
    ASSERT_TRUE(XmlAnswer::parse(document, QByteArray("<rooms/>\0garbage<", 17)));
    EXPECT_EQ(document.RootElement()->ValueStr(), "rooms");
}

TEST(XmlAnswer, RefusesEmptyMalformedAndRootlessBodies)
{
    const struct
    {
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
        TiXmlDocument document;
        QByteArray error;
        EXPECT_FALSE(XmlAnswer::parse(document, c.body, &error)) << c.body.left(40).constData();
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(error == XmlAnswer::NoRootError, c.rootless) << c.body.left(40).constData();
    }
}
