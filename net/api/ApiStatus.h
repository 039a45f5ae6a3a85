#pragma once

#include "core/base/VStatus.h"

#include <QString>

// How the room and document API's answers map to statuses. Pure functions,
// so that the tables can be read and tested on their own.
namespace ApiStatus {

// The codes by which an overloaded service asks the client to come back later.
bool isOverloadCode(int httpCode);

// The status of an HTTP answer code of a room or document call.
VStatus forHttpCode(int httpCode);

// The status of a server error code of a refused change (the "code" of a 422
// answer's error element). The comparison is case-sensitive.
VStatus forServerCode(const QString &serverCode);

} // namespace ApiStatus
