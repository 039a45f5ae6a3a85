// Installs the crash handler for the folder given as its first argument and
// then crashes the way its second argument names: "segv" (a write to an
// unmapped address), "abort", or "full" (a segv with a full dump).

#include "app/crash/CrashHandlerLinux.h"

#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The handler under test must see the faults itself, not the sanitizer's.
extern "C" const char *__asan_default_options()
{
    return "handle_segv=0:handle_sigbus=0:handle_sigill=0:handle_sigfpe=0:handle_abort=0";
}

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    CrashHandlerLinux handler;
    const bool full = std::strcmp(argv[2], "full") == 0;
    handler.setFullDump(full);
    if (!handler.install(QString::fromLocal8Bit(argv[1])))
        return 3;
    std::fputs("installed\n", stdout);
    std::fflush(stdout);
    if (std::strcmp(argv[2], "abort") == 0)
        std::abort();
    *reinterpret_cast<volatile int *>(std::uintptr_t(16)) = 1;
    return 0;
}
