#pragma once

#include <QByteArray>
#include <QString>

// Gives the test process a world of its own: a fresh HOME, XDG folders and
// runtime folder (XDG_RUNTIME_DIR, mode 0700: the program's socket and lock
// live there) under one temporary root, removed when the process ends. Each
// test then gets fresh ones of its own under that root (beginTest), so tests
// run one after the other in a process share nothing they wrote. No test,
// and no program a test starts, reaches the user's own channel.
class TestEnvironment
{
public:
    TestEnvironment();
    ~TestEnvironment();
    TestEnvironment(const TestEnvironment &) = delete;
    TestEnvironment &operator=(const TestEnvironment &) = delete;

    // Points HOME, the XDG folders and root() at new folders for the next
    // test.
    void beginTest();

    // The current test's temporary root, which holds HOME and the XDG folders.
    static QString root();
    // A new empty folder under the root, for one test's files.
    static QString makeDir(const QString &name);
    // The process's private runtime folder.
    static QString runtimeDir();

private:
    QString root_;
    int tests_ = 0;
};

// Sets (or, with a null value, unsets) an environment variable for one
// scope and puts back what was there before.
class ScopedEnvironmentVariable
{
public:
    ScopedEnvironmentVariable(const char *name, const QByteArray &value);
    ~ScopedEnvironmentVariable();
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable &) = delete;
    ScopedEnvironmentVariable &operator=(const ScopedEnvironmentVariable &) = delete;

private:
    const char *name_;
    bool wasSet_;
    QByteArray previous_;
};
