// What the harness does when it cannot sign in for a new engine.
#include "tests/support/sync/SyncHarness.h"

#include <gtest/gtest-spi.h>

#include <stdexcept>

namespace {

class HarnessSignInTest : public SyncHarness
{};

// The test that asked for the engine fails and stops there: it is never
// handed an engine without a connection.
TEST_F(HarnessSignInTest, AFailedSignInStopsTheTestWithoutAnEngine)
{
    injectFault("sessions.create", webservice::Fault::drop());
    ::testing::TestPartResultArray failures;
    bool stopped = false;
    {
        const ::testing::ScopedFakeTestPartResultReporter intercepted(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        try {
            restartEngine();
        } catch (const std::runtime_error &) {
            stopped = true;
        }
    }
    EXPECT_TRUE(stopped) << "the test went on after the failed sign-in";
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(failures.GetTestPartResult(0).failed());
    EXPECT_NE(std::string(failures.GetTestPartResult(0).message()).find("could not sign in"),
              std::string::npos)
        << failures.GetTestPartResult(0).message();
}

} // namespace
