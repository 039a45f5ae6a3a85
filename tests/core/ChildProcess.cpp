/*
 * Forks a child that runs work and writes the resulting bytes, and any reports, into a pipe. The
 * parent reads them until the child closes its end. Kill, which the destructor also calls, sends
 * SIGKILL and reaps the child.
 */
#include "tests/core/ChildProcess.h"

#include "core/base/FileDescriptorIo.h"

#include <cerrno>
#include <limits>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

ChildProcess::ChildProcess(const std::function<QByteArray()> &work, bool stayAlive)
    : ChildProcess([&work](const Report &) { return work(); }, stayAlive)
{}

ChildProcess::ChildProcess(const std::function<QByteArray(const Report &)> &work, bool stayAlive)
{
    int fds[2];
    if (::pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        ::close(fds[0]);
        const int out = fds[1];
        // Each report goes into the pipe at once, so the parent can read progress before the
        // result.
        const QByteArray result = work([out](const QByteArray &data) {
            writeAllToDescriptor(out, data.constData(), data.size());
        });
        writeAllToDescriptor(out, result.constData(), result.size());
        ::close(fds[1]);
        // Closing the pipe first lets the parent see the end of the data even while the child
        // stays alive. _exit skips the exit handlers it inherited from the parent.
        while (stayAlive)
            ::pause();
        ::_exit(0);
    }
    ::close(fds[1]);
    readFd_ = fds[0];
}

ChildProcess::~ChildProcess()
{
    kill();
}

QByteArray ChildProcess::result()
{
    return read(std::numeric_limits<qsizetype>::max());
}

QByteArray ChildProcess::read(qsizetype count)
{
    QByteArray out;
    char buffer[4096];
    while (out.size() < count) {
        // Each read asks for at most the bytes still wanted, so the parent never reads more than
        // count. Zero bytes means the child closed the pipe.
        const ssize_t n =
            ::read(readFd_, buffer, size_t(qMin<qsizetype>(sizeof buffer, count - out.size())));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        out.append(buffer, n);
    }
    return out;
}

void ChildProcess::kill()
{
    if (readFd_ >= 0) {
        ::close(readFd_);
        readFd_ = -1;
    }
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        // Resetting pid_ makes a second kill, such as the destructor's call after an explicit one,
        // do nothing.
        pid_ = -1;
    }
}
