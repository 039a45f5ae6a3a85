/*
 * Writes a crash record to a file when the process receives a fatal signal, then lets the signal
 * kill the process as the default action would. install copies everything the handler needs into
 * fixed global buffers and sets up an alternate signal stack. The handler then builds text in
 * SafeText, a fixed buffer, and writes it with plain system calls: the header, registers,
 * backtrace and, when a full dump was asked for, raw stack bytes. The destructor restores the
 * previous signal actions and stack.
 */
#include "app/crash/CrashHandlerLinux.h"

#include "core/base/VPath.h"

#include <QDateTime>
#include <QFile>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

namespace {
constexpr int HandledSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
// Memory for the alternate stack, on which the handler runs even when the crash is a stack
// overflow.
constexpr size_t AlternateStackSize = 256 * 1024;
// How far above the stack pointer a full dump copies: 64 KiB, sixteen 4096-byte pages.
constexpr size_t FullDumpStackBytes = 64 * 1024;
constexpr int BacktraceDepth = 64;

// Everything the signal handler needs, prepared at installation: it may not
// allocate, lock or call into Qt.
struct CrashSettings
{
    char folder[4096] = {};
    char version[64] = {};
    long utcOffsetSeconds = 0;
    bool fullDump = false;
};

CrashSettings g_settings;
std::atomic<bool> g_installed{false};

// A fixed buffer that text is appended to; what does not fit is dropped.
class SafeText
{
public:
    // Stops at one byte short of the buffer so the terminator always fits; text past that is
    // silently cut off.
    SafeText &add(const char *text)
    {
        while (*text && length_ + 1 < sizeof buffer_)
            buffer_[length_++] = *text++;
        buffer_[length_] = '\0';
        return *this;
    }
    // Digits come out lowest first and are reversed into text. For example, 255 in base 16 yields
    // 'f','f' and gives "ff". A 64-bit value needs at most 20 decimal or 16 hex digits, within the
    // 32 reserved.
    SafeText &number(unsigned long long value, unsigned base = 10)
    {
        char digits[32];
        int count = 0;
        do {
            digits[count++] = "0123456789abcdef"[value % base];
            value /= base;
        } while (value != 0);
        char text[33];
        for (int i = 0; i < count; ++i)
            text[i] = digits[count - 1 - i];
        text[count] = '\0';
        return add(text);
    }
    SafeText &hex(unsigned long long value) { return add("0x").number(value, 16); }
    const char *text() const { return buffer_; }
    size_t length() const { return length_; }

private:
    char buffer_[4608] = {};
    size_t length_ = 0;
};

// A partial write continues from where it stopped and EINTR is retried. Any other error or a
// zero-byte write gives up silently, since the handler has nowhere to report it.
void writeAll(int fd, const char *data, size_t length)
{
    while (length > 0) {
        const ssize_t written = ::write(fd, data, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        data += written;
        length -= size_t(written);
    }
}

void writeText(int fd, const SafeText &text)
{
    writeAll(fd, text.text(), text.length());
}

const char *signalName(int sig)
{
    // Names only the signals in HandledSignals; any other number gives "?".
    switch (sig) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGILL:
        return "SIGILL";
    case SIGFPE:
        return "SIGFPE";
    case SIGABRT:
        return "SIGABRT";
    default:
        return "?";
    }
}

struct CivilTime
{
    long long year;
    unsigned month, day, hour, minute, second;
};

// Days since 1970-01-01 to a calendar date (proleptic Gregorian).
CivilTime civilTime(long long seconds)
{
    // Floors toward negative infinity. For example, seconds -1 becomes days -1 and rest 86399, the
    // last second of the previous day.
    long long days = seconds / 86400;
    long long rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // The arithmetic counts years from March, so January and February belong to the next counted
    // year, as year adds back below. Traced for seconds 0: days 719468, era 4, dayOfEra 135080,
    // yearOfEra 369, dayOfYear 306, shifted 10, day 1, month 1, year 369 + 1600 + 1 = 1970.
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long dayOfEra = days - era * 146097;
    const long long yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long long shifted = (5 * dayOfYear + 2) / 153;
    const unsigned day = unsigned(dayOfYear - (153 * shifted + 2) / 5 + 1);
    const unsigned month = unsigned(shifted < 10 ? shifted + 3 : shifted - 9);
    const long long year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    return {
        year, month, day, unsigned(rest / 3600), unsigned(rest % 3600 / 60), unsigned(rest % 60)};
}

// "d M yyyy h m s" of the current local time.
void addLocalTime(SafeText &text)
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // The UTC offset was captured at install, because the handler cannot ask Qt or the time zone
    // database; a later offset change is not reflected.
    const CivilTime t = civilTime(now.tv_sec + g_settings.utcOffsetSeconds);
    text.number(t.day).add(" ").number(t.month).add(" ").number((unsigned long long)t.year);
    text.add(" ").number(t.hour).add(" ").number(t.minute).add(" ").number(t.second);
}

// "/" and the program's file name, or "Unknown" when it cannot be read.
void addProgramName(SafeText &text)
{
    char path[4096];
    // readlink does not write a terminator, so one byte is kept free for it.
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) {
        text.add("Unknown");
        return;
    }
    path[length] = '\0';
    const char *slash = std::strrchr(path, '/');
    text.add(slash ? slash : path);
}

void writeRegisters(int fd, const ucontext_t *context)
{
#if defined(__x86_64__)
    // Without a context, as when the handler is entered with none, the register block is left out.
    if (!context)
        return;
    static constexpr struct
    {
        const char *name;
        int index;
    } registers[] = {{"rip", REG_RIP}, {"rsp", REG_RSP}, {"rbp", REG_RBP}, {"rax", REG_RAX},
                     {"rbx", REG_RBX}, {"rcx", REG_RCX}, {"rdx", REG_RDX}, {"rsi", REG_RSI},
                     {"rdi", REG_RDI}, {"r8", REG_R8},   {"r9", REG_R9},   {"r10", REG_R10},
                     {"r11", REG_R11}, {"r12", REG_R12}, {"r13", REG_R13}, {"r14", REG_R14},
                     {"r15", REG_R15}, {"efl", REG_EFL}};
    SafeText text;
    text.add("registers:\n");
    for (const auto &r : registers) {
        text.add(r.name).add(" ").hex((unsigned long long)context->uc_mcontext.gregs[r.index]);
        text.add("\n");
    }
    writeText(fd, text);
#else
    (void)fd;
    (void)context;
#endif
}

// Zero where the pointer cannot be read, which makes writeStackBytes write nothing.
unsigned long long stackPointer(const ucontext_t *context)
{
#if defined(__x86_64__)
    return context ? (unsigned long long)context->uc_mcontext.gregs[REG_RSP] : 0;
#else
    (void)context;
    return 0;
#endif
}

// The raw bytes from the stack pointer up, page by page, until a page cannot
// be read. The system call reports unreadable memory as EFAULT instead of
// faulting, and bypasses any instrumentation of write().
void writeStackBytes(int fd, unsigned long long from)
{
    if (from == 0)
        return;
    SafeText header;
    header.add("stack from ").hex(from).add(":\n");
    writeText(fd, header);
    const unsigned long long pageSize = 4096;
    unsigned long long at = from;
    const unsigned long long end = from + FullDumpStackBytes;
    while (at < end) {
        // Each chunk ends at a page boundary, so an unreadable page fails only its own write and
        // stops the loop there. For example, from at offset 564 into a page first writes 3532
        // bytes, then whole pages until end.
        const unsigned long long chunk = qMin(end - at, pageSize - at % pageSize);
        const long written = ::syscall(SYS_write, fd, reinterpret_cast<const void *>(at), chunk);
        if (written <= 0)
            break;
        at += (unsigned long long)written;
    }
    writeAll(fd, "\n", 1);
}

// Order of the record: the header text, the registers, the backtrace from backtrace_symbols_fd,
// then the stack bytes only when fullDump is set.
void writeRecord(int fd, int sig, const siginfo_t *info, const ucontext_t *context)
{
    SafeText text;
    text.add("Corvane crash record\nversion: ").add(g_settings.version).add("\ntime: ");
    addLocalTime(text);
    text.add("\nsignal: ").number((unsigned)sig).add(" ").add(signalName(sig));
    text.add("\ncode: ").number((unsigned long long)(long long)(info ? info->si_code : 0));
    text.add("\naddress: ").hex(info ? (unsigned long long)info->si_addr : 0);
    text.add("\nprocess: ").number((unsigned long long)::getpid());
    text.add("\nthread: ").number((unsigned long long)::syscall(SYS_gettid)).add("\n");
    writeText(fd, text);
    writeRegisters(fd, context);
    writeAll(fd, "backtrace:\n", 11);
    void *frames[BacktraceDepth];
    const int count = ::backtrace(frames, BacktraceDepth);
    ::backtrace_symbols_fd(frames, count, fd);
    if (g_settings.fullDump)
        writeStackBytes(fd, stackPointer(context));
}

// The name is the dump folder, "/" and the program's file name, a space, day month year hour
// minute second separated by spaces, then ".dmp". O_TRUNC means a second crash within the same
// second replaces the first file, and mode 0600 keeps it readable only by the owner.
void writeCrashRecord(int sig, const siginfo_t *info, const ucontext_t *context)
{
    SafeText path;
    path.add(g_settings.folder);
    addProgramName(path);
    path.add(" ");
    addLocalTime(path);
    path.add(".dmp");
    const int fd = ::open(path.text(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // With no file there is only stderr left to tell.
    if (fd < 0) {
        SafeText message;
        message.add("unable to create dump file\n").add(path.text()).add("\n");
        writeText(STDERR_FILENO, message);
        return;
    }
    writeRecord(fd, sig, info, context);
    ::close(fd);
}

void crashSignalHandler(int sig, siginfo_t *info, void *context)
{
    // errno is saved and restored, so code interrupted by the handler does not see it changed.
    const int savedErrno = errno;
    // Checked so that a signal arriving while the destructor runs, after the flag is cleared,
    // writes no record.
    if (g_installed.load())
        writeCrashRecord(sig, info, static_cast<const ucontext_t *>(context));
    // The default action, as if no handler had been installed: the signal
    // raised here is delivered when the handler returns, and kills.
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(sig, &fallback, nullptr);
    ::raise(sig);
    errno = savedErrno;
}

void copyTo(char *buffer, size_t size, const QByteArray &bytes)
{
    // Cuts the bytes to size - 1 and always terminates, so the handler can treat the buffers as C
    // strings; size must be at least 1.
    const size_t length = qMin(size - 1, size_t(bytes.size()));
    std::memcpy(buffer, bytes.constData(), length);
    buffer[length] = '\0';
}
} // namespace

CrashHandlerLinux::CrashHandlerLinux() = default;

CrashHandlerLinux::~CrashHandlerLinux()
{
    // An empty folder means install never ran, so there is nothing to restore.
    if (dumpFolder_.isEmpty())
        return;
    // Cleared before the old actions return, so a crash during the restore writes no record.
    g_installed.store(false);
    for (size_t i = 0; i < std::size(HandledSignals); ++i)
        ::sigaction(HandledSignals[i], &previous_[i], nullptr);
    if (stackInstalled_)
        ::sigaltstack(&previousStack_, nullptr);
}

void CrashHandlerLinux::setFullDump(bool full)
{
    fullDump_ = full;
    // Also written to the global so a change made after install reaches the handler.
    g_settings.fullDump = full;
}

bool CrashHandlerLinux::install(const QString &folder)
{
    dumpFolder_ = folder;
    copyTo(g_settings.folder, sizeof g_settings.folder, QFile::encodeName(folder));
    copyTo(g_settings.version, sizeof g_settings.version, Constants::Version.toUtf8());
    g_settings.utcOffsetSeconds = QDateTime::currentDateTime().offsetFromUtc();
    g_settings.fullDump = fullDump_;
    // The first backtrace loads the unwinder, which allocates: done here,
    // never for the first time inside the handler.
    void *frames[1];
    ::backtrace(frames, 1);

    alternateStack_ = std::make_unique<char[]>(AlternateStackSize);
    stack_t stack = {};
    stack.ss_sp = alternateStack_.get();
    stack.ss_size = AlternateStackSize;
    // Only an alternate stack that was actually set up is restored by the destructor.
    stackInstalled_ = ::sigaltstack(&stack, &previousStack_) == 0;

    bool installed = stackInstalled_;
    struct sigaction action = {};
    action.sa_sigaction = crashSignalHandler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(HandledSignals); ++i)
        installed = ::sigaction(HandledSignals[i], &action, &previous_[i]) == 0 && installed;
    g_installed.store(true);
    return installed;
}
