/*
 * Reads the query and form parameters of one admin request through httplib, and turns each
 * parameter a route needs but finds absent or malformed into an AdminRefusal. It holds references
 * to the request and the body, so it must not outlive the handler call that builds it.
 */
#include "tools/devserver/AdminRequest.h"

#include "tools/devserver/AdminRefusal.h"

#include <httplib.h>

#include <cstdlib>
#include <exception>
#include <limits>

AdminRequest::AdminRequest(const httplib::Request &request, const std::string &body)
    : request_(request)
    , body_(body)
{}

bool AdminRequest::has(const char *name) const
{
    return request_.has_param(name);
}

std::string AdminRequest::text(const char *name) const
{
    return request_.get_param_value(name);
}

std::string AdminRequest::required(const char *name) const
{
    // An absent parameter and an empty one both reach this check, because text returns an empty
    // string for both.
    std::string value = text(name);
    if (value.empty()) {
        throw AdminRefusal::missing(name);
    }
    return value;
}

std::int64_t AdminRequest::bigNumber(const char *name) const
{
    const std::string digits = text(name);
    std::size_t used = 0;
    std::int64_t value = 0;
    try {
        // stoll throws when the text has no leading number or the number is out of range; used is
        // then reset to 0, so the check below refuses it. "12x" stops after 2 of its 3 characters
        // and is refused, while "12" gives 12.
        value = std::stoll(digits, &used);
    } catch (const std::exception &) {
        used = 0;
    }
    if (digits.empty() || used != digits.size()) {
        throw AdminRefusal::notWholeNumber(name);
    }
    return value;
}

int AdminRequest::number(const char *name) const
{
    const std::int64_t value = bigNumber(name);
    // For example, 3000000000 fits the 64-bit value but not an int, so it gets the same refusal as
    // text that is not a number.
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
        throw AdminRefusal::notWholeNumber(name);
    }
    return static_cast<int>(value);
}

int AdminRequest::leadingNumber(const char *name) const
{
    return has(name) ? std::atoi(text(name).c_str()) : 0;
}

std::optional<bool> AdminRequest::flag(const char *name) const
{
    if (!has(name)) {
        return std::nullopt;
    }
    const std::string value = text(name);
    // Only the exact texts "0" and "1" pass, so "true" or "01" is refused.
    if (value != "0" && value != "1") {
        throw AdminRefusal::notFlag(name);
    }
    return value == "1";
}

webservice::Fault AdminRequest::fault() const
{
    const std::string kind = has("kind") ? text("kind") : "status";
    if (kind == "status") {
        // With kind status, a missing or non-numeric status parameter is refused by number.
        return webservice::Fault::withStatus(number("status"));
    }
    if (kind == "refusal") {
        const std::string code = text("code");
        if (code.empty()) {
            throw AdminRefusal::refusalWithoutCode();
        }
        return webservice::Fault::refusal(code);
    }
    if (kind == "drop") {
        // The handled parameter is optional; when it is absent, the drop uses false.
        return webservice::Fault::drop(flag("handled").value_or(false));
    }
    throw AdminRefusal::unknownFaultKind(kind);
}

const std::string &AdminRequest::body() const
{
    return body_;
}
