#include "core/base/LogRedaction.h"

#include "core/base/HexDigit.h"
#include "core/base/PathHelpers.h"

#include <QHash>
#include <QUrl>

#include <algorithm>
#include <vector>

namespace LogRedaction {
namespace {

// A name is secret when one of its parts is one of these words.
constexpr QStringView SecretWords[] = {
    u"password",    u"passwd",         u"secret", u"token",     u"key",     u"accesskey",
    u"s3accesskey", u"awsaccesskeyid", u"sig",    u"signature", u"policy",  u"credential",
    u"credentials", u"authorization",  u"cookie", u"ticket",    u"tickets", u"sid",
    u"authtoken",   u"accesstoken",    u"apikey", u"pwd",       u"pass",    u"otp",
};

// Names that are secret as a whole. S3's error answers quote what was signed
// and the argument they refuse: the upload policy, the request with its key
// id, the whole Authorization header. The web service's session cookie has
// a name of its own.
constexpr QStringView SecretNames[] = {
    u"stringtosign",          u"stringtosignbytes", u"canonicalrequest",
    u"canonicalrequestbytes", u"argumentvalue",     u"corvanesession",
};

// Session ids go by many names: "sid", "session_id", "PHPSESSID",
// "JSESSIONID", "ASP.NET_SessionId". A name whose letters and digits end in
// one of these is secret.
constexpr QStringView SessionIdEndings[] = {u"sessid", u"sessionid"};

// Address path segments after which the next segment is a credential: the
// web site's sign-in link and a download ticket carry theirs in the path.
constexpr QStringView PathTokenMarkers[] = {u"signin", u"pseudodownloads"};

// Query items whose presence makes an address pre-signed: such an address is
// a credential as a whole, so its query string is hidden entirely.
constexpr QStringView PresignedItemNames[] = {
    u"signature",        u"sig",           u"awsaccesskeyid",       u"expires",
    u"x-amz-signature",  u"x-amz-expires", u"x-amz-security-token", u"policy",
    u"x-amz-credential",
};

bool isSecretWord(QStringView part)
{
    return std::any_of(std::begin(SecretWords), std::end(SecretWords), [part](QStringView word) {
        return part.size() == word.size() && part.compare(word, Qt::CaseInsensitive) == 0;
    });
}

// Parts also break where letter case or digits change: "accessToken",
// "AWSAccessKeyId", "password2".
bool partBreaksBefore(QStringView name, qsizetype i)
{
    const QChar previous = name[i - 1];
    const QChar current = name[i];
    if (previous.isDigit() != current.isDigit())
        return true;
    if (previous.isLower() && current.isUpper())
        return true;
    return previous.isUpper() && current.isUpper() && i + 1 < name.size() && name[i + 1].isLower();
}

// The name's letters and digits, lower case: "session_id" -> "sessionid".
QString joinedName(QStringView name)
{
    QString joined;
    joined.reserve(name.size());
    for (const QChar c : name) {
        if (c.isLetterOrNumber())
            joined += c.toLower();
    }
    return joined;
}

bool isSecretWholeName(const QString &joined)
{
    return std::any_of(std::begin(SecretNames), std::end(SecretNames),
                       [&joined](QStringView secret) { return joined == secret; });
}

bool hasSecretPart(QStringView name)
{
    const QString joined = joinedName(name);
    if (isSecretWord(joined) || isSecretWholeName(joined) ||
        std::any_of(std::begin(SessionIdEndings), std::end(SessionIdEndings),
                    [&joined](QStringView ending) { return joined.endsWith(ending); }))
        return true;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= name.size(); ++i) {
        const bool separator = i == name.size() || !name[i].isLetterOrNumber();
        if (!separator && (i == start || !partBreaksBefore(name, i)))
            continue;
        if (i > start && isSecretWord(name.mid(start, i - start)))
            return true;
        start = separator ? i + 1 : i;
    }
    return false;
}

bool isPathTokenMarker(QStringView segment)
{
    const QString joined = joinedName(segment);
    return hasSecretPart(segment) ||
           std::any_of(std::begin(PathTokenMarkers), std::end(PathTokenMarkers),
                       [&joined](QStringView marker) { return joined == marker; });
}

bool isPresignedItem(QStringView item)
{
    QStringView name = item.left(item.indexOf(QLatin1Char('=')));
    if (name.startsWith(u"amp;", Qt::CaseInsensitive))
        name = name.mid(4);
    return std::any_of(std::begin(PresignedItemNames), std::end(PresignedItemNames),
                       [name](QStringView presigned) {
                           return name.compare(presigned, Qt::CaseInsensitive) == 0;
                       });
}

bool isPresignedQuery(QStringView query)
{
    for (const QStringView item : query.tokenize(QLatin1Char('&'))) {
        if (isPresignedItem(item))
            return true;
    }
    return false;
}

// Characters of a field name: "user[password]", "x-amz-signature", "a.b".
bool isFieldNameChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'_' || c == u'-' || c == u'.' || c == u'[' || c == u']';
}

bool isElementNameChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'_' || c == u'-' || c == u'.' || c == u':';
}

bool isSchemeChar(QChar c)
{
    return (c.isLetterOrNumber() && c.unicode() < 128) || c == u'+' || c == u'.' || c == u'-';
}

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

bool isLineEnd(QChar c)
{
    return c == u'\n' || c == u'\r';
}

bool endsFormValue(QChar c)
{
    return c == u'&' || isLineEnd(c);
}

bool endsAddress(QChar c)
{
    return c.isSpace() || c == u'"' || c == u'\'' || c == u'<' || c == u'>' || c == u'`';
}

// What may follow the closing quote of a quoted value that really ends there.
bool followsQuotedValue(QChar c)
{
    return c.isSpace() || QStringView(u",;&>/)}]<").contains(c);
}

int hexDigit(QChar c)
{
    return hexDigitValue(c.unicode());
}

// A stretch [begin, end) of the original text to hide.
struct Range
{
    qsizetype begin;
    qsizetype end;
};

// The original text as one reading of it sees it. Character i of the
// reading starts at origin[i] in the original; origin has one entry more
// (the end). An empty origin means the reading is the original itself.
struct Reading
{
    QString text;
    std::vector<qsizetype> origin;

    qsizetype originOf(qsizetype i) const { return origin.empty() ? i : origin[i]; }
};

class ReadingBuilder
{
public:
    explicit ReadingBuilder(const Reading &from)
        : from_(from)
    {
        text_.reserve(from.text.size());
        origin_.reserve(from.text.size() + 1);
    }

    void add(QChar c, qsizetype fromIndex)
    {
        text_.append(c);
        origin_.push_back(from_.originOf(fromIndex));
    }

    Reading finish()
    {
        origin_.push_back(from_.originOf(from_.text.size()));
        return Reading{std::move(text_), std::move(origin_)};
    }

private:
    const Reading &from_;
    QString text_;
    std::vector<qsizetype> origin_;
};

// One level of percent-escapes undone. A byte above 0x7F, a piece of a
// UTF-8 sequence, becomes a character that is neither blank nor part of a
// name: read as Latin-1 some would count as blanks (0x85, 0xA0) and end an
// address early.
Reading percentDecoded(const Reading &reading)
{
    const QString &t = reading.text;
    ReadingBuilder builder(reading);
    for (qsizetype i = 0; i < t.size();) {
        if (t[i] == u'%' && i + 2 < t.size() && hexDigit(t[i + 1]) >= 0 &&
            hexDigit(t[i + 2]) >= 0) {
            const int byte = hexDigit(t[i + 1]) * 16 + hexDigit(t[i + 2]);
            builder.add(byte < 0x80 ? QChar(byte) : QChar(QChar::ReplacementCharacter), i);
            i += 3;
        } else {
            builder.add(t[i], i);
            ++i;
        }
    }
    return builder.finish();
}

// The character an XML reference "&...;" starting at i stands for, and the
// reference's length; 0 when there is none.
qsizetype xmlReference(QStringView t, qsizetype i, QChar &decoded)
{
    constexpr qsizetype LongestReference = 12;
    const qsizetype semicolon = t.mid(i, LongestReference).indexOf(QLatin1Char(';'));
    if (semicolon < 2)
        return 0;
    const QStringView body = t.mid(i + 1, semicolon - 1);
    static const QHash<QString, QChar> named{{QStringLiteral("quot"), u'"'},
                                             {QStringLiteral("apos"), u'\''},
                                             {QStringLiteral("lt"), u'<'},
                                             {QStringLiteral("gt"), u'>'},
                                             {QStringLiteral("amp"), u'&'}};
    if (body.startsWith(u'#')) {
        bool ok = false;
        const uint code = body.startsWith(u"#x", Qt::CaseInsensitive) ? body.mid(2).toUInt(&ok, 16)
                                                                      : body.mid(1).toUInt(&ok);
        if (!ok || code > 0xFFFF)
            return 0;
        decoded = QChar(static_cast<char16_t>(code));
        return semicolon + 1;
    }
    const auto found = named.constFind(body.toString().toLower());
    if (found == named.constEnd())
        return 0;
    decoded = *found;
    return semicolon + 1;
}

// The character a JSON escape "\\x" stands for; none for another letter.
// An escaped quote stays as it is: undone, it would end the string's value
// early in this reading, and the reading as it is already judges that value.
QChar jsonShortEscape(QChar letter)
{
    switch (letter.unicode()) {
    case u'\\':
    case u'/':
        return letter;
    case u'n':
        return u'\n';
    case u'r':
        return u'\r';
    case u't':
        return u'\t';
    case u'b':
        return u'\b';
    case u'f':
        return u'\f';
    default:
        return QChar();
    }
}

// JSON's escapes undone: a name may be written with backslash-u escapes,
// and a text quoted in a JSON string (a form's body with its line ends and
// quotes) has its own escaped.
Reading jsonEscapesDecoded(const Reading &reading)
{
    const QString &t = reading.text;
    ReadingBuilder builder(reading);
    for (qsizetype i = 0; i < t.size();) {
        int code = -1;
        qsizetype length = 1;
        if (t[i] == u'\\' && i + 5 < t.size() && t[i + 1] == u'u') {
            code = 0;
            for (qsizetype k = i + 2; k < i + 6 && code >= 0; ++k)
                code = hexDigit(t[k]) < 0 ? -1 : code * 16 + hexDigit(t[k]);
            length = code >= 0 ? 6 : 1;
        } else if (t[i] == u'\\' && i + 1 < t.size() && !jsonShortEscape(t[i + 1]).isNull()) {
            code = jsonShortEscape(t[i + 1]).unicode();
            length = 2;
        }
        builder.add(code >= 0 ? QChar(static_cast<char16_t>(code)) : t[i], i);
        i += length;
    }
    return builder.finish();
}

Reading referencesDecoded(const Reading &reading)
{
    const QString &t = reading.text;
    ReadingBuilder builder(reading);
    for (qsizetype i = 0; i < t.size();) {
        QChar decoded;
        const qsizetype length = t[i] == u'&' ? xmlReference(t, i, decoded) : 0;
        builder.add(length > 0 ? decoded : t[i], i);
        i += length > 0 ? length : 1;
    }
    return builder.finish();
}

// One pass over a reading, noting every stretch to hide. Each kind of
// forward search remembers its last answer; searches of one kind are asked
// from positions that never go back, so the pass stays linear however the
// text repeats itself.
class Scan
{
public:
    Scan(const Reading &reading, std::vector<Range> &hidden)
        : reading_(reading)
        , t_(reading.text)
        , n_(reading.text.size())
        , hidden_(hidden)
    {}

    void run()
    {
        for (qsizetype i = 0; i < n_;) {
            const QChar c = t_[i];
            if (isLineEnd(c))
                lastLineEnd_ = i;
            if (c == u'<')
                markup(i);
            else if (c == u':' && startsWith(i, u"://"))
                address(i);
            if ((isFieldNameChar(c) || isEscape(i)) && (i == 0 || !isFieldNameChar(t_[i - 1])))
                i = field(i);
            else
                ++i;
        }
        // A secret element never closed runs to the end: a cut answer.
        for (const std::vector<qsizetype> &starts : std::as_const(openElements_)) {
            if (!starts.empty())
                hide(starts.front(), n_);
        }
    }

private:
    struct Search
    {
        qsizetype from = -1;
        qsizetype found = -1;
    };

    template <typename Predicate> qsizetype find(Search &search, qsizetype from, Predicate matches)
    {
        if (search.from >= 0 && search.from <= from && from <= search.found)
            return search.found;
        qsizetype i = from;
        while (i < n_ && !matches(t_[i]))
            ++i;
        search = {from, i};
        return i;
    }

    // The quote that closes a value opened just before from; a backslash
    // escapes the character after it.
    qsizetype closingQuote(Search &search, QChar quote, qsizetype from)
    {
        if (search.from >= 0 && search.from <= from && from <= search.found)
            return search.found;
        qsizetype i = from;
        while (i < n_ && t_[i] != quote)
            i += t_[i] == u'\\' ? 2 : 1;
        search = {from, std::min(i, n_)};
        return search.found;
    }

    bool isEscape(qsizetype i) const
    {
        return t_[i] == u'%' && i + 2 < n_ && hexDigit(t_[i + 1]) >= 0 && hexDigit(t_[i + 2]) >= 0;
    }

    bool startsWith(qsizetype i, QStringView prefix) const
    {
        return QStringView(t_).mid(i).startsWith(prefix);
    }

    qsizetype skipBlanks(qsizetype i) const
    {
        while (i < n_ && isBlank(t_[i]))
            ++i;
        return i;
    }

    void hide(qsizetype begin, qsizetype end)
    {
        if (begin < end)
            hidden_.push_back({reading_.originOf(begin), reading_.originOf(end)});
    }

    // "name=value", "name: value", "name"="value", "name": "value". The
    // name may be percent-encoded ("user%5Bpassword%5D=") while the value
    // stands in the text as it is.
    qsizetype field(qsizetype i)
    {
        qsizetype nameEnd = i;
        bool escaped = false;
        while (nameEnd < n_) {
            if (isFieldNameChar(t_[nameEnd])) {
                ++nameEnd;
            } else if (isEscape(nameEnd)) {
                escaped = true;
                nameEnd += 3;
            } else {
                break;
            }
        }
        const QStringView name = QStringView(t_).mid(i, nameEnd - i);
        if (!escaped && name.compare(u"name", Qt::CaseInsensitive) == 0) {
            nameAttribute(i, nameEnd);
            return nameEnd;
        }
        if (!escaped && name.compare(u"bearer", Qt::CaseInsensitive) == 0) {
            bearerToken(nameEnd);
            return nameEnd;
        }
        if (escaped ? !isSecretName(name.toString()) : !hasSecretPart(name))
            return nameEnd;
        if (!escaped && name.compare(u"signature", Qt::CaseInsensitive) == 0)
            signatureInText(nameEnd);
        // A cookie-jar line: domain, flag, path, secure, expiry, name and
        // value, separated by tabs.
        if (nameEnd < n_ && t_[nameEnd] == u'\t' && i > 0 && t_[i - 1] == u'\t') {
            const qsizetype start = skipBlanks(nameEnd);
            hide(start, find(lineEnd_, start, isLineEnd));
            return nameEnd;
        }
        qsizetype k = nameEnd;
        if (k < n_ && (t_[k] == u'"' || t_[k] == u'\''))
            ++k;
        // "password*=UTF-8''...": a parameter's extended form.
        if (k < n_ && t_[k] == u'*')
            ++k;
        k = skipBlanks(k);
        if (k >= n_ || (t_[k] != u'=' && t_[k] != u':') || startsWith(k, u"://"))
            return nameEnd;
        value(t_[k], skipBlanks(k + 1));
        return nameEnd;
    }

    qsizetype skipSpaces(qsizetype i) const
    {
        while (i < n_ && t_[i].isSpace())
            ++i;
        return i;
    }

    qsizetype tokenEnd(qsizetype start)
    {
        return find(tokenEnd_, start,
                    [](QChar c) { return c.isSpace() || c == u'"' || c == u'\'' || c == u'<'; });
    }

    // A token's stretch from start: up to its closing quote when it is
    // quoted (to the end of the text when none closes it), else up to the
    // next white space, quote or tag.
    Range token(qsizetype start)
    {
        const QChar quote = t_[start];
        if (quote == u'"' || quote == u'\'')
            return {start + 1,
                    closingQuote(quote == u'"' ? doubleQuote_ : singleQuote_, quote, start + 1)};
        return {start, tokenEnd(start)};
    }

    // "Bearer <token>", as an Authorization value quoted in free text: the
    // token, after any white space (a line end, a no-break space) or a ':'
    // or '=' with white space around it, quoted or not.
    void bearerToken(qsizetype wordEnd)
    {
        qsizetype start = skipSpaces(wordEnd);
        if (start < n_ && (t_[start] == u':' || t_[start] == u'='))
            start = skipSpaces(start + 1);
        else if (start == wordEnd)
            return;
        if (start >= n_)
            return;
        const Range value = token(start);
        hide(value.begin, value.end);
    }

    // "Signature <value>" in an S3 message's free text, the value quoted or
    // not. Only what looks like a signature (long, with digits) is hidden:
    // "the signature you provided" stays readable.
    void signatureInText(qsizetype wordEnd)
    {
        constexpr qsizetype ShortestSignature = 16;
        const qsizetype start = skipSpaces(wordEnd);
        if (start == wordEnd || start >= n_)
            return;
        const Range range = token(start);
        const QStringView value = QStringView(t_).mid(range.begin, range.end - range.begin);
        if (value.size() >= ShortestSignature &&
            std::any_of(value.begin(), value.end(), [](QChar c) { return c.isDigit(); }))
            hide(range.begin, range.end);
    }

    // A form value ends at '&' or the line's end, a header value at the
    // line's end. A quoted value ends at its closing quote only when what
    // follows the quote could follow a value; otherwise the longer reading
    // wins.
    void value(QChar separator, qsizetype start)
    {
        if (start >= n_)
            return;
        qsizetype end = separator == u'=' ? find(formValueEnd_, start, endsFormValue)
                                          : find(lineEnd_, start, isLineEnd);
        const QChar quote = t_[start];
        if (quote == u'"' || quote == u'\'') {
            const qsizetype close =
                closingQuote(quote == u'"' ? doubleQuote_ : singleQuote_, quote, start + 1);
            if (close < n_ && (close + 1 == n_ || followsQuotedValue(t_[close + 1]))) {
                hide(start + 1, close);
                return;
            }
            if (close < n_)
                end = std::max(end, close + 1);
        }
        hide(start, end);
    }

    // An HTML input or a <param>: name="password" value="...". The name
    // attribute names the secret; what stands before it in its tag, and
    // the rest of the line after it, are hidden, so the value goes
    // whichever order the attributes stand in.
    void nameAttribute(qsizetype attributeStart, qsizetype nameEnd)
    {
        qsizetype k = nameEnd < n_ && t_[nameEnd] == u'*' ? nameEnd + 1 : nameEnd;
        k = skipBlanks(k);
        if (k >= n_ || t_[k] != u'=')
            return;
        k = skipBlanks(k + 1);
        if (k >= n_)
            return;
        const QChar quote = t_[k];
        qsizetype valueBegin = k;
        qsizetype valueEnd = 0;
        qsizetype attributeEnd = 0;
        if (quote == u'"' || quote == u'\'') {
            valueBegin = k + 1;
            valueEnd = closingQuote(quote == u'"' ? doubleQuote_ : singleQuote_, quote, valueBegin);
            attributeEnd = std::min(valueEnd + 1, n_);
        } else {
            valueEnd =
                find(attributeValueEnd_, k, [](QChar c) { return c.isSpace() || c == u'>'; });
            attributeEnd = valueEnd;
        }
        if (!isSecretName(QStringView(t_).mid(valueBegin, valueEnd - valueBegin).toString()))
            return;
        if (tagNameEnd_ > lastLineEnd_)
            hide(tagNameEnd_, attributeStart);
        // A part of a multipart form: its value follows its header lines.
        if (onPartHeaderLine())
            hide(attributeEnd, partBodyEnd(attributeEnd));
        else
            hide(attributeEnd, find(lineEnd_, attributeEnd, isLineEnd));
    }

    // Looked at once per line.
    bool onPartHeaderLine()
    {
        if (partHeaderLineChecked_ != lastLineEnd_) {
            partHeaderLineChecked_ = lastLineEnd_;
            partHeaderLine_ = QStringView(t_)
                                  .mid(skipBlanks(lastLineEnd_ + 1))
                                  .startsWith(u"Content-Disposition:", Qt::CaseInsensitive);
        }
        return partHeaderLine_;
    }

    // The line end before the next line that starts with "--" (the part's
    // boundary), or the end of the text.
    qsizetype partBodyEnd(qsizetype from)
    {
        if (!(partBoundary_.from >= 0 && partBoundary_.from <= from &&
              from <= partBoundary_.found)) {
            qsizetype i = from;
            while (i < n_ && !(t_[i] == u'\n' && startsWith(i + 1, u"--")))
                ++i;
            partBoundary_ = {from, i};
        }
        const qsizetype end = partBoundary_.found;
        return end > from && t_[end - 1] == u'\r' ? end - 1 : end;
    }

    void markup(qsizetype i)
    {
        if (startsWith(i, u"<![CDATA["))
            quiet(i, i + 9, u"]]>");
        else if (startsWith(i, u"<!--"))
            quiet(i, i + 4, u"-->");
        else if (i + 1 < n_ && t_[i + 1] == u'/')
            endTag(i);
        else
            startTag(i);
    }

    // End tags inside CDATA sections and comments close nothing. Start tags
    // there still count: hiding more is safe.
    void quiet(qsizetype i, qsizetype from, QStringView terminator)
    {
        if (i < quietUntil_)
            return;
        const qsizetype found = t_.indexOf(terminator, from);
        quietUntil_ = found < 0 ? n_ : found + terminator.size();
    }

    qsizetype elementNameEnd(qsizetype from) const
    {
        while (from < n_ && isElementNameChar(t_[from]))
            ++from;
        return from;
    }

    void startTag(qsizetype i)
    {
        const qsizetype nameEnd = elementNameEnd(i + 1);
        const QStringView name = QStringView(t_).mid(i + 1, nameEnd - i - 1);
        if (!name.isEmpty())
            tagNameEnd_ = nameEnd;
        if (name.isEmpty() || !hasSecretPart(name))
            return;
        const qsizetype close = find(tagEnd_, nameEnd, [](QChar c) { return c == u'>'; });
        if (close >= n_) {
            hide(nameEnd, n_);
            return;
        }
        // "/>" ends an empty element unless a quote in the tag makes its
        // reading doubtful.
        const qsizetype quote =
            find(tagQuote_, nameEnd, [](QChar c) { return c == u'"' || c == u'\''; });
        if (t_[close - 1] == u'/' && quote > close)
            return;
        openElements_[name.toString().toLower()].push_back(close + 1);
        ++openCount_;
    }

    void endTag(qsizetype i)
    {
        if (openCount_ == 0 || i < quietUntil_)
            return;
        const qsizetype nameEnd = elementNameEnd(i + 2);
        const auto found =
            openElements_.find(QStringView(t_).mid(i + 2, nameEnd - i - 2).toString().toLower());
        if (found == openElements_.end() || found->empty())
            return;
        hide(found->back(), i);
        found->pop_back();
        --openCount_;
    }

    // "scheme://user:password@host/path?query#fragment"; the password may
    // hold raw '@' and '/', so it runs to the last '@' before the query.
    void address(qsizetype i)
    {
        qsizetype scheme = i;
        while (scheme > 0 && isSchemeChar(t_[scheme - 1]))
            --scheme;
        while (scheme < i && !t_[scheme].isLetter())
            ++scheme;
        if (scheme == i)
            return;
        const qsizetype begin = i + 3;
        const qsizetype end = find(addressEnd_, begin, endsAddress);
        const qsizetype queryOrFragment =
            std::min(end, find(queryMark_, begin, [](QChar c) { return c == u'?' || c == u'#'; }));
        userInfo(begin, queryOrFragment);
        pathTokens(begin, queryOrFragment);
        if (queryOrFragment < end && t_[queryOrFragment] == u'?')
            query(queryOrFragment + 1, end);
    }

    // The user name goes with the password: it may be a token itself
    // ("https://TOKEN@host/", "https://TOKEN:x-oauth-basic@host/"). Without
    // a password the user information ends at an '@' before the path.
    void userInfo(qsizetype begin, qsizetype stop)
    {
        const qsizetype colon = find(colon_, begin, [](QChar c) { return c == u':'; });
        while (atScanned_ < stop) {
            if (t_[atScanned_] == u'@')
                lastAt_ = atScanned_;
            ++atScanned_;
        }
        if (colon < stop && lastAt_ > colon && lastAt_ < stop) {
            hide(begin, lastAt_);
            return;
        }
        const qsizetype slash = find(slash_, begin, [](QChar c) { return c == u'/'; });
        const qsizetype at = find(firstAt_, begin, [](QChar c) { return c == u'@'; });
        if (at < std::min(slash, stop))
            hide(begin, at);
    }

    // "https://host/website/sign_in/TOKEN": a segment after a marker is
    // hidden. A path inside one already looked at is not read again.
    void pathTokens(qsizetype begin, qsizetype stop)
    {
        qsizetype i = std::max(begin, pathDone_);
        if (i >= stop)
            return;
        pathDone_ = stop;
        bool afterMarker = false;
        while (i < stop) {
            qsizetype end = i;
            while (end < stop && t_[end] != u'/')
                ++end;
            if (afterMarker)
                hide(i, end);
            afterMarker = isPathTokenMarker(QStringView(t_).mid(i, end - i));
            i = end + 1;
        }
    }

    // A query inside one already looked at (an address quoted in an
    // address) is not read again: its items were judged with the outer one.
    void query(qsizetype begin, qsizetype end)
    {
        if (begin < queryDone_)
            return;
        const qsizetype stop =
            std::min(end, find(fragment_, begin, [](QChar c) { return c == u'#'; }));
        queryDone_ = stop;
        if (isPresignedQuery(QStringView(t_).mid(begin, stop - begin)))
            hide(begin, stop);
    }

    const Reading &reading_;
    const QString &t_;
    const qsizetype n_;
    std::vector<Range> &hidden_;

    Search formValueEnd_;
    Search lineEnd_;
    Search doubleQuote_;
    Search singleQuote_;
    Search tagEnd_;
    Search tagQuote_;
    Search addressEnd_;
    Search queryMark_;
    Search colon_;
    Search slash_;
    Search firstAt_;
    Search fragment_;
    Search attributeValueEnd_;
    Search tokenEnd_;
    Search partBoundary_;
    qsizetype tagNameEnd_ = -1;
    qsizetype lastLineEnd_ = -1;
    qsizetype partHeaderLineChecked_ = -2;
    bool partHeaderLine_ = false;
    qsizetype pathDone_ = 0;
    qsizetype atScanned_ = 0;
    qsizetype lastAt_ = -1;
    qsizetype queryDone_ = 0;
    qsizetype quietUntil_ = 0;
    QHash<QString, std::vector<qsizetype>> openElements_;
    qsizetype openCount_ = 0;
};

QString masked(const QString &text, std::vector<Range> &hidden)
{
    if (hidden.empty())
        return text;
    std::sort(hidden.begin(), hidden.end(),
              [](const Range &a, const Range &b) { return a.begin < b.begin; });
    QString result;
    result.reserve(text.size());
    qsizetype done = 0;
    for (qsizetype i = 0; i < static_cast<qsizetype>(hidden.size());) {
        const qsizetype begin = std::max(hidden[i].begin, done);
        qsizetype end = hidden[i].end;
        for (++i; i < static_cast<qsizetype>(hidden.size()) && hidden[i].begin <= end; ++i)
            end = std::max(end, hidden[i].end);
        if (end <= done)
            continue;
        result += QStringView(text).mid(done, begin - done);
        result += QStringView(Mask);
        done = end;
    }
    result += QStringView(text).mid(done);
    return result;
}

} // namespace

bool isSecretName(const QString &name)
{
    QString plain = name;
    for (int level = 0; level < 3 && plain.contains(QLatin1Char('%')); ++level)
        plain = QUrl::fromPercentEncoding(plain.toUtf8());
    return hasSecretPart(plain);
}

QString redact(const QString &text)
{
    if (text.isEmpty())
        return text;
    std::vector<Range> hidden;
    // Each reading, and where it holds JSON escapes, that reading unescaped.
    const auto scan = [&hidden](const Reading &reading) {
        Scan(reading, hidden).run();
        if (reading.text.contains(QLatin1Char('\\'))) {
            const Reading unescaped = jsonEscapesDecoded(reading);
            if (unescaped.text.size() < reading.text.size())
                Scan(unescaped, hidden).run();
        }
    };
    // Then every reading with up to three levels of escapes undone, in any
    // order of percent-escapes and XML references: "%26lt%3B" stands for
    // "&lt;", "&amp;amp;lt;" for "&amp;lt;" (an answer quoted in an answer
    // quoted in a log line). A decoding that changes nothing is not read.
    const auto readAll = [&scan](const auto &self, const Reading &reading, int depth) -> void {
        scan(reading);
        if (depth == 3)
            return;
        if (reading.text.contains(QLatin1Char('%'))) {
            const Reading decoded = percentDecoded(reading);
            if (decoded.text.size() < reading.text.size())
                self(self, decoded, depth + 1);
        }
        if (reading.text.contains(QLatin1Char('&'))) {
            const Reading decoded = referencesDecoded(reading);
            if (decoded.text.size() < reading.text.size())
                self(self, decoded, depth + 1);
        }
    };
    readAll(readAll, Reading{text, {}}, 0);
    return masked(text, hidden);
}

QString redactAndCut(const QString &text, qsizetype limit)
{
    return elideText(redact(text), limit);
}

QString redactUrl(const QString &url)
{
    return redact(url);
}

QString redactHeader(const QString &name, const QString &value)
{
    const QString hidden = isSecretName(name) ? QString::fromUtf16(Mask) : redact(value);
    return name + QStringLiteral(": ") + hidden;
}

} // namespace LogRedaction
