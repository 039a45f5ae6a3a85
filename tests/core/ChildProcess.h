#pragma once

#include <QByteArray>

#include <functional>
#include <signal.h>
#include <sys/types.h>

// Runs work in a forked child process, for tests that need a second process
// of their own (a lock holder, a second reader of the settings).
class ChildProcess
{
public:
    // The child runs work, writes its result to the parent, then either
    // exits or (stayAlive) waits until it is killed.
    explicit ChildProcess(const std::function<QByteArray()> &work, bool stayAlive = false);
    // The child may also report as it goes, for a parent that follows it.
    using Report = std::function<void(const QByteArray &)>;
    explicit ChildProcess(const std::function<QByteArray(const Report &)> &work,
                          bool stayAlive = false);
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    // Blocks until the child has reported its result.
    QByteArray result();
    // Blocks until the child has reported count more bytes (fewer if it ended).
    QByteArray read(qsizetype count);
    // Kills the child and waits for it to be gone.
    void kill();

private:
    pid_t pid_ = -1;
    int readFd_ = -1;
};
