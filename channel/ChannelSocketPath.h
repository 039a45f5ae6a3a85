#pragma once

#include <QString>

// Where the program's local socket lives. Both ends compute it the same way,
// without an application object: "$XDG_RUNTIME_DIR/com-Corvane" when that
// is a folder (not a link) of this user that neither group nor others may
// write to; else (unset, or not such a folder) "com-Corvane" in a folder
// "corvane-<uid>" of the temporary folder, which is created 0700 and refused
// unless it belongs to this user with exactly that mode (anyone can create
// folders there).
class ChannelSocketPath
{
public:
    static inline const QString ServerName = QStringLiteral("com-Corvane");

    // The full socket path, or an empty text (with the reason in error) when
    // no folder that only this user can reach is available.
    // A name that holds a '/' is taken as a full path as it is.
    static QString socketPath(const QString &name = ServerName, QString *error = nullptr);

    // True when the process at the other end of the connected socket
    // descriptor runs as this user.
    static bool peerIsSameUser(qintptr descriptor);
};
