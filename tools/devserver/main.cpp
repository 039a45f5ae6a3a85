/*
 * Starts the dev server from command-line options and runs it until SIGINT or SIGTERM, saving its
 * state every few seconds. The stop signals are blocked before any thread exists and are taken
 * only by the main thread's sigtimedwait. A timeout there triggers a save; a signal ends the loop
 * and stops the server.
 */
#include "tools/devserver/DevServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>

#include <csignal>
#include <cstdio>
#include <ctime>

namespace {
// Seconds between two saves of the server's state.
constexpr int saveEverySeconds = 10;

DevServer::Options parseOptions(const QCoreApplication &app)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Runs the web-service double with s3rver for the program in a build folder."));
    parser.addHelpOption();
    const QCommandLineOption program(
        QStringLiteral("program-dir"),
        QStringLiteral("Folder of the built program (preset files go there)."),
        QStringLiteral("dir"));
    const QCommandLineOption state(QStringLiteral("state"),
                                   QStringLiteral("Folder that keeps the content between runs."),
                                   QStringLiteral("dir"));
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Service port (0: free)."),
                                  QStringLiteral("n"), QStringLiteral("8443"));
    const QCommandLineOption admin(QStringLiteral("admin-port"),
                                   QStringLiteral("Admin port on 127.0.0.1 (0: free)."),
                                   QStringLiteral("n"), QStringLiteral("8444"));
    const QCommandLineOption s3(QStringLiteral("s3-port"),
                                QStringLiteral("S3 port on 127.0.0.1 (0: free)."),
                                QStringLiteral("n"), QStringLiteral("8445"));
    parser.addOptions({program, state, port, admin, s3});
    parser.process(app);
    DevServer::Options options;
    // The state folder defaults to "devserver" inside the program folder. Both paths are made
    // absolute.
    options.programDir = QDir(parser.value(program)).absolutePath();
    options.stateDir = QDir(parser.isSet(state) ? parser.value(state)
                                                : options.programDir + QStringLiteral("/devserver"))
                           .absolutePath();
    // A port that is not a number reads as 0, which asks for a free port.
    options.port = parser.value(port).toInt();
    options.adminPort = parser.value(admin).toInt();
    options.s3Port = parser.value(s3).toInt();
    // Without --program-dir, showHelp prints the usage and ends the process with exit code 2.
    if (!parser.isSet(program)) {
        parser.showHelp(2);
    }
    return options;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const DevServer::Options options = parseOptions(app);

    // Every thread inherits the blocked signals; the main thread takes them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // The signals are blocked before DevServer is built, so every thread it starts inherits the
    // blocked mask.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    DevServer server(options);
    if (!server.start()) {
        std::fprintf(stderr, "dev server: %s\n", qPrintable(server.error()));
        return 1;
    }
    // The summary is flushed at once, so a process reading stdout sees it as soon as start
    // succeeds.
    std::fputs(qPrintable(server.summary()), stdout);
    std::fflush(stdout);

    const timespec period{saveEverySeconds, 0};
    // sigtimedwait returns -1 on timeout or interruption, which leads to a save, and returns the
    // signal number on SIGINT or SIGTERM, which ends the loop.
    while (sigtimedwait(&stopSignals, nullptr, &period) < 0) {
        server.saveState();
    }
    server.stop();
    return 0;
}
