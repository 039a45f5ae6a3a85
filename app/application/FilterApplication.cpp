/*
 * Sets up the program's QApplication so that a quit request delivered through QuitSignalPipe ends
 * the event loop, and checks before any window opens whether a graphical session can be reached.
 */
#include "app/application/FilterApplication.h"

#include "app/QuitSignalPipe.h"

FilterApplication::FilterApplication(int &argc, char **argv)
    : QApplication(argc, argv)
    , quitSignals_(new QuitSignalPipe(this))
{
    connect(quitSignals_, &QuitSignalPipe::quitRequested, this, &QCoreApplication::quit);
}

FilterApplication::~FilterApplication() = default;

bool FilterApplication::hasDisplay(QString &reason)
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    // An empty platform means Qt picks its own default and is counted as a desktop one; any other
    // named platform passes without a display variable.
    const bool desktopPlatform =
        platform.isEmpty() || platform.startsWith("xcb") || platform.startsWith("wayland");
    if (desktopPlatform && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        reason = QStringLiteral("no display server was found (DISPLAY and WAYLAND_DISPLAY are "
                                "not set)");
        return false;
    }
    return true;
}
