#pragma once

#include "core/base/SharedTypes.h"

#include <QCoreApplication>
#include <QString>

// What the windows and the tray say when a sign-in or sign-up ended without
// its account's sync running: the same sentence wherever it is shown. The
// texts are plain: a window that shows rich text escapes them.
class SessionTexts
{
    Q_DECLARE_TR_FUNCTIONS(SessionTexts)

public:
    // For an answer with the code (27 or 15), what stood in the way, and
    // whether an account syncs all the same (the one signed in before).
    static QString outcomeText(int code, const SyncHindrance &hindrance, bool syncing);
    // Why a sign-in ended with the folder of another account, and what to do.
    static QString folderOfAnotherAccountText();
    // A sign-in that failed that way while the account signed in before
    // goes on syncing.
    static QString previousAccountGoesOnText();
    // Shown in place of an answer that said nothing syncs, once the sync
    // that waited has started by itself.
    static QString syncStartedText();

private:
    static QString rootOfNoUserText(const SyncHindrance &hindrance);
};
