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

Q_DECLARE_METATYPE(RegisterOptions)
Q_DECLARE_METATYPE(ControlSyncAction)
Q_DECLARE_METATYPE(ControlSyncInfo)

// Registers the shared value types with the meta-type system under their own
// names; called before any object passes them through a queued connection.
void registerSharedMetaTypes();

// The country part of a locale name such as "fr_CA": the text after the first '_'.
QString countryCodeFromLocaleName(const QString &localeName);
