#pragma once

#include <cstdint>
#include <string>

namespace webservice {

// One user of the service and the ways it can sign in.
struct Account
{
    int userId = 0;
    std::string email;
    std::string password;
    // Log-in token that the Facebook sign-in hands over; empty: none.
    std::string facebookToken;
    // Administrator key that signs in as this account; empty: none.
    std::string adminKey;
    std::string firstName;
    std::string lastName;
    std::string locale;
    std::string countryCode;
    bool optIn = false;
    // Bytes transferred and allowed; a negative value leaves its header out.
    std::int64_t quotaUsed = 0;
    std::int64_t quotaAllowed = 5LL * 1024 * 1024 * 1024;
};

} // namespace webservice
