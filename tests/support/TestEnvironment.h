#pragma once

#include <QString>

// Gives the test process a world of its own: a fresh HOME and XDG folders
// under one temporary root, removed when the process ends. Tests run as
// separate processes under ctest -j, so nothing they write is shared.
class TestEnvironment
{
public:
    TestEnvironment();
    ~TestEnvironment();
    TestEnvironment(const TestEnvironment &) = delete;
    TestEnvironment &operator=(const TestEnvironment &) = delete;

    // The temporary root that holds HOME and the XDG folders.
    static QString root();
    // A new empty folder under the root, for one test's files.
    static QString makeDir(const QString &name);

private:
    QString root_;
};
