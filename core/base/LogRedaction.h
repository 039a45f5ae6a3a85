#pragma once

#include <QString>

// Hides secrets in text that is about to be written to the log: the HTTP
// trace quotes requests, answers, headers and addresses, and none of the
// passwords, keys, tokens, signatures or cookies they carry may reach the
// file. Every hidden stretch becomes "***"; the rest of the text is kept.
//
// A value is hidden wherever it stands, whatever surrounds it: the text is
// read as it is and, where it holds percent-escapes or XML character
// references, with up to three levels of them undone as well, in any order
// ("%26lt%3B", "&amp;amp;lt;"); every reading, and the same reading with its
// JSON escapes undone (a form quoted in a JSON string), hides what it sees.
// When a value's end is unclear the mask runs on (to the end of the line, or
// of the text): hiding too much is the safe error. Time and memory are
// linear in the length of the text.
namespace LogRedaction {

// The text that replaces a hidden value.
inline constexpr char16_t Mask[] = u"***";

// Any free text. Hidden are the values of
// - fields "name=value" (up to '&' or the end of the line) and
//   "name: value" (up to the end of the line), also with the name quoted
//   (JSON members), the value quoted (attributes, JSON strings), or in a
//   parameter's extended form ("name*=UTF-8''value");
// - elements <name ...>value</name>, up to the matching end tag, or to the
//   end of the text when it is missing (a cut answer);
// - an address's user information, the user name with the password (a user
//   name may be a token), and the whole query of a pre-signed address (one
//   carrying a signature, access key id or expiry);
// - a tag's other attributes when its name attribute is a secret name
//   (<input name="password" value="...">), the value of a multipart form
//   part whose Content-Disposition line names a secret (up to the next line
//   that starts with "--", the boundary, or the end of the text), and the
//   value of a cookie-jar line (tab-separated fields);
// - the token after the word "Bearer" and any white space, or a ':' or '='
//   (up to the next white space, quote or '<'; a quoted token up to its
//   closing quote), and after the word "Signature" in free text (an S3
//   message) a value, quoted or not, that looks like a signature: 16
//   characters or more, with digits;
// - an address path's segment after "sign_in", "pseudo_downloads" or a
//   secret word;
// for every secret name (see isSecretName), also when written with JSON
// escapes.
QString redact(const QString &text);

// redact, then the result cut to at most limit characters, the last three
// being "..." when cut (see elideText). Cutting after hiding means a cut can
// never leave a secret without the context that marks it.
QString redactAndCut(const QString &text, qsizetype limit);

// One address (the same rules as redact).
QString redactUrl(const QString &url);

// One header as the line "Name: value"; the values of Cookie, Set-Cookie,
// Authorization (and other secret names) are hidden, any other value goes
// through redact (a Location header may hold a pre-signed address).
QString redactHeader(const QString &name, const QString &value);

// True when a form field, query item, XML element or header of that name
// carries a secret: when one of the name's parts (split at punctuation,
// brackets, letter case changes and digits; percent-escapes undone) is one
// of the secret words, as in "password", "user[password]", "new_password",
// "accessToken", "X-Amz-Signature" or "Set-Cookie"; or when its letters and
// digits end in a session id's name ("PHPSESSID", "session_id").
bool isSecretName(const QString &name);

} // namespace LogRedaction
