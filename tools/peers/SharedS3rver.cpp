/*
 * Starts, finds, checks and ends one s3rver that the test processes of a run share. start() spawns
 * node detached in its own session, reads the port from the first line on a pipe and writes a JSON
 * record of port and pid beside the server's data. Test processes read that record through the
 * environment variable. A process counts as alive when the launcher's name is on its /proc command
 * line, and as trusted when its copied CA certificate matches a client authority's bundle. stop()
 * ends the recorded process and removes only what start() made.
 */
#include "tools/peers/SharedS3rver.h"

#include "tools/peers/S3rverProcess.h"
#include "tools/peers/TestCertificateAuthority.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <vector>

extern char **environ;

namespace {
constexpr int StartLimitMs = 60000;
constexpr int StopLimitMs = 10000;
const QString Launcher = QStringLiteral("run-s3rver.js");

QString folderOf(const QString &recordPath)
{
    return QFileInfo(recordPath).absolutePath();
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Waits until the process has ended, whoever its parent is; false on time-out.
bool waitForEnd(pid_t pid, int timeoutMs)
{
    // pidfd_open works on any process, not only on children. ESRCH means the process is already
    // gone, which counts as ended; any other failure counts as a time-out.
    const auto handle = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (handle < 0)
        return errno == ESRCH;
    pollfd ended{handle, POLLIN, 0};
    // The descriptor becomes readable when the process exits, so poll gives 1 then and 0 on
    // time-out.
    const int ready = ::poll(&ended, 1, timeoutMs);
    ::close(handle);
    return ready > 0;
}

// The first line the child writes on the pipe; empty when it writes none in time.
QByteArray firstLine(int pipe)
{
    QByteArray output;
    const QDeadlineTimer deadline(StartLimitMs);
    char buffer[256];
    while (!output.contains('\n') && !deadline.hasExpired()) {
        pollfd readable{pipe, POLLIN, 0};
        // Each wait gets only what is left of the 60 s. read() returning 0 means every writer
        // closed the pipe.
        if (::poll(&readable, 1, static_cast<int>(deadline.remainingTime())) <= 0)
            break;
        const ssize_t count = ::read(pipe, buffer, sizeof buffer);
        if (count <= 0)
            break;
        output.append(buffer, count);
    }
    // Without a newline, left(-1) keeps everything read, and the caller's "listening " check
    // decides.
    return output.left(output.indexOf('\n')).trimmed();
}

// Starts node in a session of its own, with nothing of ours but the pipe its
// output goes to: a test runner waits for every holder of a test's output
// before it takes the test as ended.
pid_t spawnDetached(const QStringList &arguments, const QString &errorFile, int outputPipe)
{
    // The byte arrays must live until after the spawn because argv points into them. The list ends
    // in a null entry.
    std::vector<QByteArray> texts{QByteArrayLiteral("node")};
    for (const QString &argument : arguments)
        texts.push_back(QFile::encodeName(argument));
    std::vector<char *> argv;
    for (QByteArray &text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    const QByteArray errorPath = QFile::encodeName(errorFile);

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, outputPipe, STDOUT_FILENO);
    ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorPath.constData(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    // posix_spawnp looks node up on PATH. Any failure gives pid 0.
    const int failure =
        ::posix_spawnp(&pid, argv.front(), &actions, &attributes, argv.data(), environ);
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
    return failure == 0 ? pid : 0;
}

bool writeRecord(const QString &recordPath, quint16 port, qint64 processId)
{
    // QSaveFile renames on commit, so a reader sees either the old record or the whole new one,
    // e.g. {"port": 4568, "pid": 1234}.
    QSaveFile record(recordPath);
    if (!record.open(QIODevice::WriteOnly))
        return false;
    const QJsonObject fields{{QStringLiteral("port"), port}, {QStringLiteral("pid"), processId}};
    record.write(QJsonDocument(fields).toJson());
    return record.commit();
}
} // namespace

SharedS3rver SharedS3rver::fromEnvironment()
{
    const QString recordPath = qEnvironmentVariable(EnvironmentVariable);
    // An unset variable gives a record with no path: isNamed() is false and there is no error.
    return recordPath.isEmpty() ? SharedS3rver() : SharedS3rver(recordPath);
}

SharedS3rver::SharedS3rver(const QString &recordPath)
    : recordPath_(recordPath)
{
    // A missing or malformed file gives an empty object, so port and pid are 0 and the error is
    // set.
    const QJsonObject fields = QJsonDocument::fromJson(fileBytes(recordPath)).object();
    port_ = static_cast<quint16>(fields.value(QStringLiteral("port")).toInt());
    processId_ = fields.value(QStringLiteral("pid")).toInteger();
    if (port_ == 0 || processId_ <= 0)
        error_ = QStringLiteral("no shared s3rver is recorded in ") + recordPath;
}

QString SharedS3rver::directory() const
{
    return folderOf(recordPath_);
}

QString SharedS3rver::errorOutput() const
{
    return QString::fromLocal8Bit(fileBytes(directory() + QStringLiteral("/s3rver.stderr")));
}

bool SharedS3rver::isAlive() const
{
    // A process that ended and was not reaped, or a new one under the same
    // number, has no launcher on its command line.
    if (processId_ <= 0)
        return false;
    const QByteArray commandLine =
        fileBytes(QStringLiteral("/proc/%1/cmdline").arg(processId_)).replace('\0', ' ');
    // cmdline separates arguments with NUL bytes. Replacing them lets the launcher's file name
    // match anywhere on the line.
    return commandLine.contains(QFile::encodeName(Launcher));
}

bool SharedS3rver::isTrustedBy(const TestCertificateAuthority &authority) const
{
    const QByteArray ours = fileBytes(directory() + QStringLiteral("/ca.crt"));
    // The whole files must be equal byte for byte. An empty copy never counts as trusted.
    return !ours.isEmpty() && ours == fileBytes(authority.caBundlePath());
}

QString SharedS3rver::start(const QString &recordPath, const TestCertificateAuthority &authority,
                            qint64 watchedProcess)
{
    // Stopping first also removes the old ca.crt, which QFile::copy needs because it does not
    // overwrite an existing file.
    if (const QString stopped = stop(recordPath); !stopped.isEmpty())
        return stopped;
    const QString folder = folderOf(recordPath);
    QDir().mkpath(folder + QStringLiteral("/data"));
    if (!QFile::copy(authority.caBundlePath(), folder + QStringLiteral("/ca.crt")))
        return QStringLiteral("cannot copy the CA certificate into ") + folder;
    const QStringList arguments{S3rverProcess::sourceDir() + QStringLiteral("/tools/s3/") +
                                    Launcher,
                                QStringLiteral("--directory"),
                                folder + QStringLiteral("/data"),
                                QStringLiteral("--service-endpoint"),
                                QStringLiteral("localhost"),
                                QStringLiteral("--cert"),
                                authority.certPath(),
                                QStringLiteral("--key"),
                                authority.keyPath(),
                                QStringLiteral("--allow-mismatched-signatures"),
                                QStringLiteral("--while-process"),
                                QString::number(watchedProcess)};
    int output[2];
    // The parent closes its write end right after the spawn, so the read sees end of file once
    // node ends or closes its output.
    if (::pipe2(output, O_CLOEXEC) != 0)
        return QStringLiteral("no pipe for s3rver's output");
    const pid_t pid =
        spawnDetached(arguments, folder + QStringLiteral("/s3rver.stderr"), output[1]);
    ::close(output[1]);
    const QByteArray line = pid > 0 ? firstLine(output[0]) : QByteArray();
    ::close(output[0]);
    // "listening 4568" gives 4568 after the ten-character prefix.
    const auto port = static_cast<quint16>(line.mid(10).toUInt());
    if (!line.startsWith("listening ") || port == 0) {
        // A started server that gave no port is killed rather than left running with no record.
        if (pid > 0)
            ::kill(pid, SIGKILL);
        return QStringLiteral("s3rver did not report its port: ") +
               QString::fromLocal8Bit(fileBytes(folder + QStringLiteral("/s3rver.stderr")));
    }
    // Without a record nobody could find or stop the server, so it is killed.
    if (!writeRecord(recordPath, port, pid)) {
        ::kill(pid, SIGKILL);
        return QStringLiteral("cannot write ") + recordPath;
    }
    return {};
}

QString SharedS3rver::stop(const QString &recordPath)
{
    const SharedS3rver recorded(recordPath);
    if (recorded.isAlive()) {
        const auto pid = static_cast<pid_t>(recorded.processId());
        ::kill(pid, SIGTERM);
        // SIGTERM gets 10 s, then SIGKILL another 10 s. Only a process that outlives both is an
        // error, and its files are then left in place.
        if (!waitForEnd(pid, StopLimitMs)) {
            ::kill(pid, SIGKILL);
            if (!waitForEnd(pid, StopLimitMs))
                return QStringLiteral("the shared s3rver (process %1) does not end").arg(pid);
        }
    }
    // Only what start() made: the folder may hold more.
    const QString folder = folderOf(recordPath);
    QDir(folder + QStringLiteral("/data")).removeRecursively();
    for (const QString &file : {QStringLiteral("/s3rver.stderr"), QStringLiteral("/ca.crt")})
        QFile::remove(folder + file);
    QFile::remove(recordPath);
    // rmdir removes the folder only when it is empty, so anything else kept there survives.
    QDir().rmdir(folder);
    return {};
}
