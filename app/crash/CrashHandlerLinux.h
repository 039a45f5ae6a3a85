#pragma once

#include <QString>

#include <csignal>
#include <memory>

// Leaves one crash record (our dump) in a folder when the process dies of a
// fatal signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT), then lets the
// process die of that signal as it would have without the handler. The
// record is named "<folder>/<program> d M yyyy h m s.dmp" (local time) and
// holds the signal, the fault address, the registers, a backtrace, the
// program version and the time; a full dump adds the raw bytes of the top of
// the crashing stack, which may hold secrets, so it is off unless asked for.
//
// The handler runs on an alternate stack (so a stack overflow of the
// installing thread is still recorded) and uses only async-signal-safe
// calls. One handler per process; the destructor puts the previous signal
// handling back.
class CrashHandlerLinux
{
public:
    CrashHandlerLinux();
    virtual ~CrashHandlerLinux();
    CrashHandlerLinux(const CrashHandlerLinux &) = delete;
    CrashHandlerLinux &operator=(const CrashHandlerLinux &) = delete;

    // Records crashes into folder (no trailing separator) from now on; false
    // when the signal handlers or the alternate stack could not be set.
    virtual bool install(const QString &folder);

    void setFullDump(bool full);
    bool fullDump() const { return fullDump_; }
    QString dumpFolder() const { return dumpFolder_; }

private:
    struct sigaction previous_[5] = {};
    QString dumpFolder_;
    bool fullDump_ = false;
    std::unique_ptr<char[]> alternateStack_;
    stack_t previousStack_ = {};
    bool stackInstalled_ = false;
};
