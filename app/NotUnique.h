#pragma once

#include <stdexcept>

// Ends a second copy of the program: another instance holds the user's
// single-instance lock.
class NotUnique : public std::runtime_error
{
public:
    NotUnique()
        : std::runtime_error("Application is not unique")
    {}
};
