// Built into every program of a ThreadSanitizer build (CORVANE_TSAN), and
// only there.
//
// QProcess starts a child the vfork way: Qt calls clone() with CLONE_VM and
// CLONE_VFORK, and the child runs Qt's code up to its exec in the parent's
// memory, on the parent's thread state. The detector's interceptors that
// the child passes through (its descriptor work before the exec) then
// change the parent thread's state behind its back: from there on, the
// detector no longer sees that thread take and release its locks, and
// reports every access it guards. Qt avoids the vfork way in its own
// sanitized builds; ours links an unsanitized Qt.
//
// This clone() takes Qt's place for such a call and makes the child by
// fork(), which the detector intercepts and prepares for: the child runs
// the same function in a copy of the memory, and the parent gets the same
// answers (the child's id, and its pidfd where Qt asks for one). Every
// other clone() goes on to the C library's.

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

extern "C" int clone(int (*function)(void *), void *stack, int flags, void *argument, ...)
{
    va_list rest;
    va_start(rest, argument);
    auto *parentTid = va_arg(rest, pid_t *);
    void *tls = va_arg(rest, void *);
    auto *childTid = va_arg(rest, pid_t *);
    va_end(rest);
    constexpr int VforkWay = CLONE_VM | CLONE_VFORK;
    if ((flags & VforkWay) != VforkWay) {
        using Clone = int (*)(int (*)(void *), void *, int, void *, ...);
        static const auto libcClone = reinterpret_cast<Clone>(dlsym(RTLD_NEXT, "clone"));
        if (!libcClone) {
            std::fputs("ThreadSanitizer build: clone not found in the C library\n", stderr);
            std::abort();
        }
        return libcClone(function, stack, flags, argument, parentTid, tls, childTid);
    }
    const pid_t child = fork();
    if (child == 0)
        _exit(function(argument));
    if (child > 0 && (flags & CLONE_PIDFD) && parentTid)
        *parentTid = static_cast<pid_t>(syscall(SYS_pidfd_open, child, 0));
    return child;
}
