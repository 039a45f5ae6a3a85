/*
 * Tests `RequestRecorder`. The first constructor argument bounds how many requests it keeps,
 * dropping the oldest first. The second bounds the length of each stored body and form value.
 * Per-route counts include every request ever recorded until `clear`, even those no longer kept.
 */
#include "tools/webservice/server/RequestRecorder.h"

#include <gtest/gtest.h>

using webservice::RecordedRequest;
using webservice::RequestRecorder;

namespace {
RecordedRequest requestOf(const std::string &route, std::string body)
{
    RecordedRequest record;
    record.route = route;
    record.request.body = std::move(body);
    return record;
}
} // namespace

TEST(RequestRecorderTest, KeepsTheLatestRequestsAndCountsEveryOne)
{
    RequestRecorder recorder(3, 1024);
    // Requests 0, 2 and 4 go to "even" and 1 and 3 go to "odd". Only bodies "2", "3" and "4" stay
    // within the bound of three.
    for (int i = 0; i < 5; ++i)
        recorder.record(requestOf(i % 2 ? "odd" : "even", std::to_string(i)));
    const auto kept = recorder.all();
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept.front().request.body, "2");
    EXPECT_EQ(kept.back().request.body, "4");
    EXPECT_EQ(recorder.count("even"), 3);
    EXPECT_EQ(recorder.count("odd"), 2);
    // The count of 3 is already reached, so the wait succeeds with a last argument of 0.
    EXPECT_TRUE(recorder.waitForCount("even", 3, 0));
    recorder.clear();
    EXPECT_EQ(recorder.count("even"), 0);
    EXPECT_TRUE(recorder.all().empty());
}

TEST(RequestRecorderTest, CutsBodiesAndFormValuesToTheBound)
{
    // With a bound of 4 bytes, the 1 MiB body and the 100-byte value are cut to four characters
    // each and `bodyCut` is set. "ab" and a body of exactly "abcd" stay whole.
    RequestRecorder recorder(10, 4);
    RecordedRequest large = requestOf("upload", std::string(1 << 20, 'x'));
    large.request.form = {{"file", std::string(100, 'y')}, {"name", "ab"}};
    recorder.record(std::move(large));
    recorder.record(requestOf("small", "abcd"));
    const auto kept = recorder.all();
    EXPECT_EQ(kept[0].request.body, "xxxx");
    EXPECT_EQ(kept[0].request.form[0].second, "yyyy");
    EXPECT_EQ(kept[0].request.form[1].second, "ab");
    EXPECT_TRUE(kept[0].bodyCut);
    EXPECT_EQ(kept[1].request.body, "abcd");
    EXPECT_FALSE(kept[1].bodyCut);
}

TEST(RequestRecorderTest, ANewBoundKeepsTheLatestOnly)
{
    RequestRecorder recorder(3, 1024);
    recorder.setMaxRequests(5);
    for (int i = 0; i < 5; ++i)
        recorder.record(requestOf("any", std::to_string(i)));
    ASSERT_EQ(recorder.all().size(), 5u);
    // Lowering the bound from 5 to 2 drops the oldest kept requests, leaving "3" and "4". The
    // count for the route stays at 5.
    recorder.setMaxRequests(2);
    const auto kept = recorder.all();
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept.front().request.body, "3");
    EXPECT_EQ(kept.back().request.body, "4");
    EXPECT_EQ(recorder.count("any"), 5);
}
