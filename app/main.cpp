/*
 * Starts the desktop client. It refuses to run without a display, then runs the session's event
 * loop. A second instance or a failed instance lock becomes a message on stderr and exit code 1.
 */
#include "app/InstanceLockFailed.h"
#include "app/NotUnique.h"
#include "app/application/CVApplication.h"
#include "app/application/FilterApplication.h"

#include <QTextStream>

int main(int argc, char **argv)
{
    QString reason;
    if (!FilterApplication::hasDisplay(reason)) {
        QTextStream(stderr) << "Corvane needs a graphical desktop session: " << reason << ".\n";
        return 1;
    }
    FilterApplication app(argc, argv);
    try {
        CVApplication application;
        application.start();
        // Closing the last window leaves the event loop running.
        QApplication::setQuitOnLastWindowClosed(false);
        return FilterApplication::exec();
    } catch (const NotUnique &) {
        QTextStream(stderr) << "Corvane is already running.\n";
        return 1;
    } catch (const InstanceLockFailed &failure) {
        QTextStream(stderr) << "Corvane cannot start without its single-instance lock: "
                            << failure.reason() << ".\n";
        return 1;
    }
}
