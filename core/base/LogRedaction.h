#pragma once

#include <QString>

// Hides secrets in text that is about to be written to the log: the HTTP
// trace quotes requests, answers, headers and addresses, and none of the
// passwords, keys, tokens, signatures or cookies they carry may reach the
// file. Every hidden value becomes "***"; the rest of the text is kept.
namespace LogRedaction {

// The text that replaces a hidden value.
inline constexpr char16_t Mask[] = u"***";

// Any free text: form fields (name=value, also bracketed names such as
// user[password]=value), XML elements and attributes, JSON members,
// "Name: value" header lines, and the addresses found in it (see redactUrl).
QString redact(const QString &text);

// One address: a pre-signed query string (one that carries a signature, an
// access key id or an expiry) is hidden as a whole, otherwise only the values
// of secret query items are hidden.
QString redactUrl(const QString &url);

// One header as the line "Name: value"; the values of Cookie, Set-Cookie,
// Authorization (and other secret names) are hidden, any other value goes
// through redact (a Location header may hold a pre-signed address).
QString redactHeader(const QString &name, const QString &value);

// True when a form field, query item, XML element or header of that name
// carries a secret. A bracketed name counts by its last bracketed part, so
// user[password] is secret; percent-encoded brackets are understood.
bool isSecretName(const QString &name);

} // namespace LogRedaction
