#pragma once

#include <QString>

// The session of one signed-in account as every call of the room client
// sends it. The client owns it and changes it under its session lock; the
// calls read it through a reference.
struct ApiSession
{
    QString credential; // the cookie text of the sign-in answer; empty: signed out
    int userId = 0;
    bool secure = false; // the sign-in answer's ssl flag: calls go out over https

    bool operator==(const ApiSession &other) const = default;
};
