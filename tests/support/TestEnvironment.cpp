/*
 * Gives the test process its own temporary root from mkdtemp and points HOME, the XDG folders and
 * XDG_RUNTIME_DIR at folders under it. beginTest moves those variables to a fresh numbered
 * subfolder. The static accessors read g_root, so they follow whichever folders were set last, not
 * root_. The destructor deletes the whole root. ScopedEnvironmentVariable saves a variable's state
 * on construction and restores it on destruction.
 */
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFile>

#include <cstdlib>
#include <stdexcept>

namespace {
QString g_root;

void setEnv(const char *name, const QString &value)
{
    ::setenv(name, QFile::encodeName(value).constData(), 1);
}

QString makeTempRoot()
{
    // mkdtemp replaces the six X's in place, so after it succeeds tmpl holds the path of the
    // folder it created.
    QByteArray tmpl = QFile::encodeName(QDir::tempPath()) + "/corvane-test-XXXXXX";
    if (!::mkdtemp(tmpl.data()))
        throw std::runtime_error("cannot create the test's temporary folder");
    return QFile::decodeName(tmpl);
}

// HOME, the XDG folders and a runtime folder (mode 0700) under a root.
void useFoldersUnder(const QString &root)
{
    // Updated on every call, so root(), runtimeDir() and makeDir() name the current test's folders
    // once beginTest has run.
    g_root = root;
    const QString home = root + "/home";
    QDir().mkpath(home);
    setEnv("HOME", home);
    setEnv("XDG_DATA_HOME", home + "/.local/share");
    setEnv("XDG_CONFIG_HOME", home + "/.config");
    setEnv("XDG_CACHE_HOME", home + "/.cache");
    setEnv("XDG_STATE_HOME", home + "/.local/state");
    // Never the session's own runtime folder: a test's channel server would
    // take the running program's socket there, and a test's client would talk
    // to that program.
    const QString runtime = root + "/runtime";
    QDir().mkpath(runtime);
    // Owner read, write and execute only (0700), set after mkpath because mkpath leaves the mode
    // to the umask.
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    setEnv("XDG_RUNTIME_DIR", runtime);
}
} // namespace

TestEnvironment::TestEnvironment()
    : root_(makeTempRoot())
{
    // Clearing every proxy variable keeps the caller's proxy settings from reaching any HTTP
    // client in the process.
    useFoldersUnder(root_);
    ::unsetenv("http_proxy");
    ::unsetenv("https_proxy");
    ::unsetenv("HTTP_PROXY");
    ::unsetenv("HTTPS_PROXY");
    ::unsetenv("all_proxy");
    ::unsetenv("ALL_PROXY");
}

void TestEnvironment::beginTest()
{
    // The first test gets root_/test-1 and the second root_/test-2. Earlier folders stay until the
    // destructor removes root_.
    useFoldersUnder(root_ + "/test-" + QString::number(++tests_));
}

TestEnvironment::~TestEnvironment()
{
    // Any non-empty CORVANE_KEEP_TEST_DIR keeps the root and every test-N folder under it on disk.
    if (qEnvironmentVariableIsEmpty("CORVANE_KEEP_TEST_DIR"))
        QDir(root_).removeRecursively();
}

QString TestEnvironment::root()
{
    return g_root;
}

QString TestEnvironment::runtimeDir()
{
    return g_root + "/runtime";
}

QString TestEnvironment::makeDir(const QString &name)
{
    const QString path = g_root + "/" + name;
    QDir().mkpath(path);
    return path;
}

// wasSet_ and previous_ are read before the change, so the destructor can tell an unset variable
// from one set to an empty value.
ScopedEnvironmentVariable::ScopedEnvironmentVariable(const char *name, const QByteArray &value)
    : name_(name)
    , wasSet_(qEnvironmentVariableIsSet(name))
    , previous_(qgetenv(name))
{
    if (value.isNull())
        qunsetenv(name);
    else
        qputenv(name, value);
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable()
{
    if (wasSet_)
        qputenv(name_, previous_);
    else
        qunsetenv(name_);
}
