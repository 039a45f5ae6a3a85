#include "tests/support/TestEnvironment.h"
#include "tools/peers/PeerLog.h"

#include <gtest/gtest.h>

#ifdef CORVANE_TEST_GUI
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

#include <cstdlib>
#include <cstring>

// The sanitizers read their options before main runs; building them in keeps
// every test strict whichever way it is started (ctest, a debugger, by hand).
extern "C" const char *__asan_default_options()
{
    return "detect_leaks=1:halt_on_error=1:abort_on_error=0:detect_stack_use_after_return=0";
}

extern "C" const char *__ubsan_default_options()
{
    return "halt_on_error=1:print_stacktrace=1";
}

extern "C" const char *__lsan_default_options()
{
    return "suppressions=" CORVANE_LSAN_SUPPRESSIONS;
}

namespace {
QtMessageHandler qtHandler = nullptr;

// A peer that fails under a test (an s3rver that died) fails that test.
void failTestsOnPeerFailures(QtMsgType type, const QMessageLogContext &context,
                             const QString &message)
{
    if (type == QtCriticalMsg && context.category != nullptr &&
        std::strcmp(context.category, peerLogCategory) == 0)
        ADD_FAILURE() << message.toStdString();
    if (qtHandler != nullptr)
        qtHandler(type, context, message);
}

// Tests of a suite share a process: each starts in folders of its own.
class FreshFoldersPerTest : public ::testing::EmptyTestEventListener
{
public:
    explicit FreshFoldersPerTest(TestEnvironment &environment)
        : environment_(environment)
    {}
    void OnTestStart(const ::testing::TestInfo &) override { environment_.beginTest(); }

private:
    TestEnvironment &environment_;
};
} // namespace

int main(int argc, char **argv)
{
    qtHandler = qInstallMessageHandler(failTestsOnPeerFailures);
    ::testing::InitGoogleTest(&argc, argv);
    // Widget tests never need a display.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    TestEnvironment environment;
    TestApplication::setApplicationName("Corvane");
    TestApplication::setOrganizationName("veltrane");
    TestApplication::setOrganizationDomain("com.veltrane.corvane");
    TestApplication app(argc, argv);
    // Owned by GoogleTest's listener list from here on.
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshFoldersPerTest(environment));
    return RUN_ALL_TESTS();
}
