#pragma once

#include <QMap>
#include <QString>

// Small readings and writings of web API values that the room client, the
// account-level client and the listings share.

// {"X-UserID": id} when the user id is known (not 0), else no header at all.
QMap<QString, QString> userIdHeaders(int userId);

// The base-10 value of text, or defaultValue when text is no valid number
// (an empty text included).
qint64 stringToInt64(const QString &text, qint64 defaultValue);

// A flag of an answer: with default true only the exact text "false" gives
// false; with default false only the exact text "true" gives true.
bool parseBool(const QString &text, bool defaultValue);

// The address segment of a move or copy target: "room" for the top level of
// a room (ParentType::Room), "folder" otherwise.
QString targetSegment(int parentType);
