/*
 * Tells whether the embedded browser used for the Facebook sign-in can start. It returns an empty
 * string when the browser can start, and a translated explanation when it cannot. The only
 * obstacle checked is running as root with the engine's sandbox still on.
 */
#include "ui/web/BrowserStartCheck.h"

#include <QCoreApplication>

#include <unistd.h>

namespace {
// The engine takes the variable's presence, whatever its value, as the switch.
const QString SandboxSwitch = QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX");
const QString EngineFlags = QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS");
} // namespace

QString BrowserStartCheck::obstacle()
{
    return obstacle(static_cast<unsigned>(::geteuid()), QProcessEnvironment::systemEnvironment());
}

QString BrowserStartCheck::obstacle(unsigned effectiveUserId,
                                    const QProcessEnvironment &environment)
{
    // Any user other than root (id 0), or the presence of the switch, leaves no obstacle.
    if (effectiveUserId != 0 || environment.contains(SandboxSwitch))
        return QString();
    // The flags are split on single spaces, so only an exact "--no-sandbox" token counts.
    const QStringList flags = environment.value(EngineFlags).split(QLatin1Char(' '));
    if (flags.contains(QStringLiteral("--no-sandbox")))
        return QString();
    return QCoreApplication::translate(
        "BrowserStartCheck",
        "The Facebook sign-in cannot open: its built-in browser does not run as the root user "
        "with its sandbox on. Start Corvane as a normal user, or as root with the environment "
        "variable QTWEBENGINE_DISABLE_SANDBOX=1 set.");
}
