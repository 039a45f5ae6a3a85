/*
 * Installs one handler for SIGTERM and SIGINT that writes the signal number as one byte into a
 * non-blocking pipe. A socket notifier watches the reading end, so readSignal emits quitRequested
 * from the event loop. The pipe ends and the saved handlers are process-wide, so a second instance
 * installs nothing.
 */
#include "app/QuitSignalPipe.h"

#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {
constexpr std::array<int, 2> QuitSignals = {SIGTERM, SIGINT};
int pipeEnds[2] = {-1, -1};
struct sigaction previous[QuitSignals.size()] = {};

void writeSignal(int signalNumber)
{
    // The handler may interrupt code that is about to read errno, and write can change it.
    const int savedErrno = errno;
    const auto byte = static_cast<unsigned char>(signalNumber);
    // A full pipe already holds a request to quit.
    [[maybe_unused]] const ssize_t written = ::write(pipeEnds[1], &byte, 1);
    errno = savedErrno;
}
} // namespace

QuitSignalPipe::QuitSignalPipe(QObject *parent)
    : QObject(parent)
{
    // Nothing is installed when a pipe already exists or pipe2 fails. notifier_ then stays null,
    // and the destructor restores nothing.
    if (pipeEnds[0] >= 0 || ::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction action = {};
    action.sa_handler = writeSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < QuitSignals.size(); ++i)
        ::sigaction(QuitSignals[i], &action, &previous[i]);
    notifier_ = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &QuitSignalPipe::readSignal);
}

QuitSignalPipe::~QuitSignalPipe()
{
    if (!notifier_)
        return;
    for (std::size_t i = 0; i < QuitSignals.size(); ++i)
        ::sigaction(QuitSignals[i], &previous[i], nullptr);
    delete notifier_;
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    pipeEnds[0] = pipeEnds[1] = -1;
}

void QuitSignalPipe::readSignal()
{
    unsigned char byte = 0;
    int last = 0;
    // Drains every byte written so far, until the non-blocking read fails on the empty pipe.
    // Several signals give one emission, carrying the last number read.
    while (::read(pipeEnds[0], &byte, 1) == 1)
        last = byte;
    if (last != 0)
        emit quitRequested(last);
}
