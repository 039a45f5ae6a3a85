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

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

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

// Qt looks the system proxy up through libproxy on a worker thread of its
// own, kept for the life of the process: Qt's exit-time destructors stop it,
// waiting for its work to end but not for the thread to be gone, and on its
// way out the thread drops the last reference to its thread data. The leak
// check runs after every other exit handler; on a loaded machine it could
// come while that thread was still ending, find the data held by no thread
// it could see, and report it (a direct leak of 152 bytes from QtCore). This
// handler is registered before anything starts the worker, so it runs after
// Qt's destructors and before the check, and waits for the worker to be gone.
constexpr char ProxyWorkerName[] = "QLibProxyWrappe"; // cut to 15 characters

bool proxyWorkerRuns()
{
    DIR *tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr)
        return false;
    bool found = false;
    while (const dirent *task = ::readdir(tasks)) {
        if (task->d_name[0] == '.')
            continue;
        char path[sizeof "/proc/self/task//comm" + sizeof task->d_name];
        std::snprintf(path, sizeof path, "/proc/self/task/%s/comm", task->d_name);
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        char name[32] = {};
        const ssize_t n = ::read(fd, name, sizeof name - 1);
        ::close(fd);
        if (n > 0 && std::strncmp(name, ProxyWorkerName, sizeof ProxyWorkerName - 1) == 0)
            found = true;
    }
    ::closedir(tasks);
    return found;
}

void waitForProxyWorker()
{
    // Bounded: a worker that never ends is Qt's to report, not a hang here.
    for (int i = 0; i < 1000 && proxyWorkerRuns(); ++i)
        ::usleep(10000);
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
    std::atexit(waitForProxyWorker);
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
