#pragma once

#include "shellext/MenuItem.h"

#include <QList>
#include <QStringList>

// The extension's process-wide machinery: the worker starts only inside the
// file manager (or the extension's test host); in any other host the
// extension stays inert.
class ExtensionRuntime
{
public:
    // The executable names of the hosts the extension works in.
    static const QStringList &hostNames();

    // Starts the worker once, when the host passes the test; says whether the
    // extension runs.
    static bool ensureExtensionStarted();
    // The items for paths; none at once when the program did not answer its
    // last status poll.
    static QList<MenuItem> menuItemsFor(const QStringList &paths);
    static void queueAction(quint64 id, const QStringList &paths);

private:
    static bool hostAccepted();
};
