#pragma once

#include <QByteArray>
#include <QString>

#include <string>

// Conversions of paths and texts between QString, wide strings, UTF-8 byte
// strings, and the shortening of texts for log lines. Linux paths have one
// separator ('/') and no long or short forms, so the native and long forms
// are the path itself.

// The path in native form as a wide string.
std::wstring toNativeWPath(const QString &path);
// The form that lifts path-length limits; on Linux the native form.
std::wstring toLongWPath(const QString &path);
// A native wide path back to a '/'-separated text.
QString fromNativeWPath(const std::wstring &path);

std::wstring toStdWString(const QString &text);
QString fromStdWString(const std::wstring &text);
std::string toUtf8StdString(const QString &text);
QString fromUtf8StdString(const std::string &bytes);
QString fromUtf8Bytes(const QByteArray &bytes);

// The text unchanged when it has at most n characters; otherwise its start
// followed by "...", n characters in all. Below 4 there is no room for the
// dots: the first n characters (none for n <= 0). A surrogate pair is never
// cut in half, so the result can be one character shorter.
QString elideText(const QString &text, qsizetype n);

// The longest start of text whose UTF-8 form, the form names take on disk,
// fits in maxBytes; a character is never cut in two.
QString leadingUtf8Bytes(const QString &text, qsizetype maxBytes);

// A one-line log text: control characters, which a file name may hold, are
// written as escapes ("\n", "\r", "\t", "\x1b"), so that a name never
// splits its line or hides part of it.
QString escapeControlCharacters(const QString &text);
