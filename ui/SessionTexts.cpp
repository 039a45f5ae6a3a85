/*
 * Chooses the sentence that explains why an account's sync is not running after a sign-in or
 * sign-up. outcomeText first looks at the recorded hindrance and then at the answer's code. It
 * prefixes "Nothing syncs now." only when no account syncs. The helper texts are also public, so
 * that other windows can show the same wording on its own.
 */
#include "ui/SessionTexts.h"

#include "core/base/VStatus.h"

namespace {
// The prefix is translated separately and joined with one blank, so each explanation reads the
// same with or without it.
QString nothingSyncs(const QString &why)
{
    return SessionTexts::tr("Nothing syncs now.") + QLatin1Char(' ') + why;
}
} // namespace

QString SessionTexts::outcomeText(int code, const SyncHindrance &hindrance, bool syncing)
{
    using Reason = SyncHindrance::Reason;
    switch (hindrance.reason) {
    // This hindrance has its own text only together with the ParkingFailed code. Any other code
    // breaks out to the checks after the switch.
    case Reason::EngineNotStopped:
        if (code == VStatus::ParkingFailed)
            return tr("Nothing syncs now: the previous sync has not stopped yet, so the Corvane "
                      "folder stays with the account signed in before. Its syncing starts again "
                      "by itself once it has stopped; to change accounts, sign in again then.");
        break;
    case Reason::RootUnusable:
        // arg with two strings fills every %2, so the path that stands in the way appears in both
        // places where it is named.
        if (!hindrance.inTheWay.isEmpty())
            return tr("Nothing syncs now: the Corvane folder %1 cannot be made, because %2 is "
                      "not a folder. Move or rename %2; Corvane tries again every minute and "
                      "starts syncing once it can.")
                .arg(hindrance.rootPath, hindrance.inTheWay);
        return tr("Nothing syncs now: the Corvane folder %1 cannot be made. A file or a broken "
                  "link may stand at its place, or the folder it goes in may not take it. Corvane "
                  "tries again every minute and starts syncing once it can.")
            .arg(hindrance.rootPath);
    case Reason::RootInUse:
        return tr("Nothing syncs now: another Corvane program already syncs the folder that holds "
                  "%1, so this one touches nothing of it. Corvane tries again every minute and "
                  "starts syncing once that program has ended.")
            .arg(hindrance.rootPath);
    case Reason::RootOfNoUserHere:
        // While the previous account goes on syncing, the "nothing syncs" prefix would be untrue,
        // so the text stands alone.
        return syncing ? rootOfNoUserText(hindrance) : nothingSyncs(rootOfNoUserText(hindrance));
    // These reasons have no text of their own, so the answer's code decides below.
    case Reason::TreeNotParked:
    case Reason::None:
        break;
    }
    if (code == VStatus::LocalFileError)
        return tr("Nothing syncs now: the previous sync of this account has not stopped yet. "
                  "Syncing starts again by itself once it has.");
    // This is the remaining case: the folder belongs to another account. The wording depends on
    // whether the earlier account still syncs it.
    return syncing ? previousAccountGoesOnText() : nothingSyncs(folderOfAnotherAccountText());
}

QString SessionTexts::rootOfNoUserText(const SyncHindrance &hindrance)
{
    // An empty markedHost means the folder is marked for no account at all, not for an account of
    // another service.
    if (hindrance.markedHost.isEmpty())
        return tr("The Corvane folder %1 is marked for no account, so no account may sync it; "
                  "nothing in it was touched. Move the folder elsewhere, then sign in again.")
            .arg(hindrance.rootPath);
    return tr("The Corvane folder %1 belongs to an account of %2, another Corvane service, so no "
              "account of this one may sync it; nothing in it was touched. Move the folder "
              "elsewhere, then sign in again.")
        .arg(hindrance.rootPath, hindrance.markedHost);
}

QString SessionTexts::folderOfAnotherAccountText()
{
    return tr("The Corvane folder belongs to another account, and its files could not be put "
              "aside. Sign in with that account to go on syncing them, or move the Corvane "
              "folder elsewhere and sign in again.");
}

QString SessionTexts::previousAccountGoesOnText()
{
    return tr("The Corvane folder belongs to the account signed in before, and its files could not "
              "be put aside: that account goes on syncing them. To sign in with another account, "
              "move the Corvane folder elsewhere first.");
}

QString SessionTexts::syncStartedText()
{
    return tr("The previous sync has stopped: syncing has started again.");
}
