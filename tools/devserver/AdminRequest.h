#pragma once

#include "tools/webservice/server/Fault.h"

#include <cstdint>
#include <optional>
#include <string>

namespace httplib {
struct Request;
} // namespace httplib

// The parameters of one admin request, read alike by every route: one that a
// route needs and finds missing or malformed is refused with an AdminRefusal.
class AdminRequest
{
public:
    // body: the request's body as the admin port read it.
    AdminRequest(const httplib::Request &request, const std::string &body);

    bool has(const char *name) const;
    // Empty when absent.
    std::string text(const char *name) const;
    // The parameter's text; refused when it is absent or empty.
    std::string required(const char *name) const;
    // The whole decimal parameter, as large as quotas are.
    std::int64_t bigNumber(const char *name) const;
    // The same for ids, statuses and counts.
    int number(const char *name) const;
    // The leading decimal digits, 0 when absent or none: lenient on purpose
    // for the content faults.
    int leadingNumber(const char *name) const;
    // A switch given as 1 or 0; unset when the parameter is absent.
    std::optional<bool> flag(const char *name) const;
    // Kind "status" (the default, with a status), "refusal" (with an error
    // code) or "drop" (handled=1: after the change is made).
    webservice::Fault fault() const;
    const std::string &body() const;

private:
    const httplib::Request &request_;
    const std::string &body_;
};
