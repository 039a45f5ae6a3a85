#pragma once

#include "tools/webservice/server/ServiceRequest.h"

#include <cstdint>
#include <optional>
#include <string>

namespace webservice {

// Decodes %XX escapes; '+' stands for a blank as in any form-encoded text.
// Returns nothing when an escape is cut or not hexadecimal.
std::optional<std::string> percentDecode(const std::string &text);
// The items of a query string in wire order; nothing when one is malformed.
std::optional<NamedValues> parseQuery(const std::string &query);
// The value of the named cookie in a Cookie header; empty when absent.
std::string cookieValue(const std::string &cookieHeader, const std::string &name);
// A whole decimal number (optional minus sign, no blanks), or nothing.
std::optional<std::int64_t> parseInteger(const std::string &text);

} // namespace webservice
