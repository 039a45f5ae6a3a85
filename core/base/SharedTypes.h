#pragma once

#include <QMap>
#include <QMetaType>
#include <QString>

// Sign-up data that the wizard fills and the account-level client sends.
struct RegisterOptions
{
    QString firstName;
    QString lastName;
    QString email;
    QString password;
    QString coupon; // sent only when not empty
    bool emailOptin = false;
    QString countryCode;
};

// A user command for the sync engine of the signed-in account.
struct ControlSyncAction
{
    enum Type : int
    {
        RefreshRoom = 0, // refresh the room folder at path
        RefreshAll = 1,  // refresh every room
        Upload = 2,      // upload the file at path (or the files directly in it) into room target
    };

    int type = -1; // every creator sets it
    QString path;
    QString target;
};

// A report of the sync engine: type 0 maps each room name to its service code.
struct ControlSyncInfo
{
    enum Type : int
    {
        RoomList = 0
    };

    int type = RoomList;
    QMap<QString, QString> values;
};

// Why a sign-in or sign-up left its account's sync not running, or could not
// take the synced folder: what the windows tell the user, about which folder.
struct SyncHindrance
{
    enum class Reason : int
    {
        None = 0,
        // A sync engine that did not stop still runs on the tree.
        EngineNotStopped,
        // The root cannot be laid out at its place: something else stands
        // there, or the folder it goes in takes nothing.
        RootUnusable,
        // The tree of another account could not be put aside.
        TreeNotParked,
        // The root is marked for another host of the service, or with a
        // mark that names no user.
        RootOfNoUserHere,
        // Another program lays out and syncs trees in the folder the root
        // goes in.
        RootInUse,
    };

    SyncHindrance() = default;
    explicit SyncHindrance(Reason why, const QString &root = QString(),
                           const QString &host = QString())
        : reason(why)
        , rootPath(root)
        , markedHost(host)
    {}

    Reason reason = Reason::None;
    QString rootPath;
    // The host a root of no user here is marked for; empty when its mark
    // names none.
    QString markedHost;
    // What stands on the way to an unusable root in place of one of the
    // folders it goes in (a file, a broken link); empty when none does.
    QString inTheWay;
};

Q_DECLARE_METATYPE(RegisterOptions)
Q_DECLARE_METATYPE(ControlSyncAction)
Q_DECLARE_METATYPE(ControlSyncInfo)
Q_DECLARE_METATYPE(SyncHindrance)

// Registers the shared value types with the meta-type system under their own
// names; called before any object passes them through a queued connection.
void registerSharedMetaTypes();

// The country part of a locale name such as "fr_CA": the text after the first '_'.
QString countryCodeFromLocaleName(const QString &localeName);
