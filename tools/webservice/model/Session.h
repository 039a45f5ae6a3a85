#pragma once

#include <string>

namespace webservice {

// A signed-in session: the cookie value handed out at sign-in and its user.
struct Session
{
    std::string cookieValue;
    int userId = 0;
};

// Name of the session cookie.
inline constexpr const char *sessionCookieName = "_corvane_session";

} // namespace webservice
