#include "tests/tools/WireClient.h"

#include <strings.h>

#include <cctype>

namespace {
std::size_t appendBody(char *data, std::size_t size, std::size_t count, void *target)
{
    static_cast<std::string *>(target)->append(data, size * count);
    return size * count;
}

std::size_t appendHeader(char *data, std::size_t size, std::size_t count, void *target)
{
    std::string line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    const auto colon = line.find(':');
    if (colon != std::string::npos) {
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        static_cast<WireClient::Items *>(target)->emplace_back(line.substr(0, colon), value);
    }
    return size * count;
}

std::string cookiePair(const std::string &setCookie)
{
    return setCookie.substr(0, setCookie.find(';'));
}
} // namespace

std::string WireClient::Answer::header(const std::string &name) const
{
    for (const auto &[key, value] : headers) {
        if (strcasecmp(key.c_str(), name.c_str()) == 0)
            return value;
    }
    return {};
}

WireClient::WireClient(std::string baseUrl)
    : baseUrl_(std::move(baseUrl))
    , curl_(curl_easy_init())
{}

WireClient::~WireClient()
{
    curl_easy_cleanup(curl_);
}

void WireClient::setSession(std::string cookie, int userId)
{
    cookie_ = std::move(cookie);
    userId_ = userId;
}

std::string WireClient::encode(const std::string &text)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (std::isalnum(b) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += c;
        } else {
            out += '%';
            out += digits[b >> 4];
            out += digits[b & 0xf];
        }
    }
    return out;
}

WireClient::Answer WireClient::get(const std::string &path, const Items &query)
{
    std::string url = baseUrl_ + path;
    for (std::size_t i = 0; i < query.size(); ++i)
        url += (i == 0 ? "?" : "&") + encode(query[i].first) + "=" + encode(query[i].second);
    return perform("GET", url, nullptr, nullptr, {});
}

WireClient::Answer WireClient::post(const std::string &path, const Items &form)
{
    const std::string empty;
    return perform("POST", baseUrl_ + path, form.empty() ? nullptr : &form,
                   form.empty() ? &empty : nullptr, {});
}

WireClient::Answer WireClient::put(const std::string &path, const Items &form)
{
    return perform("PUT", baseUrl_ + path, &form, nullptr, {});
}

WireClient::Answer WireClient::putBody(const std::string &path, const std::string &body)
{
    return perform("PUT", baseUrl_ + path, nullptr, &body, {});
}

WireClient::Answer WireClient::del(const std::string &path)
{
    return perform("DELETE", baseUrl_ + path, nullptr, nullptr, {});
}

WireClient::Answer WireClient::raw(const std::string &method, const std::string &pathAndQuery,
                                   const Items &headers, const std::string &body)
{
    return perform(method, baseUrl_ + pathAndQuery, nullptr, &body, headers);
}

WireClient::Answer WireClient::signIn(const std::string &email, const std::string &password)
{
    Answer answer =
        post("/corvane/api/sessions", {{"user[email]", email}, {"user[password]", password}});
    const std::string setCookie = answer.header("Set-Cookie");
    if (answer.status == 200 && !setCookie.empty()) {
        const auto idStart = answer.body.find("<id>");
        const auto idEnd = answer.body.find("</id>");
        const int id = idStart == std::string::npos
                           ? 0
                           : std::stoi(answer.body.substr(idStart + 4, idEnd - idStart - 4));
        setSession(cookiePair(setCookie), id);
    }
    return answer;
}

WireClient::Answer WireClient::perform(const std::string &method, const std::string &url,
                                       const Items *form, const std::string *body,
                                       const Items &extraHeaders)
{
    curl_easy_reset(curl_);
    Answer answer;
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &answer.body);
    curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, appendHeader);
    curl_easy_setopt(curl_, CURLOPT_HEADERDATA, &answer.headers);
    curl_easy_setopt(curl_, CURLOPT_TIMEOUT_MS, timeoutMs_);
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    // Paths go out as written, dot segments included.
    curl_easy_setopt(curl_, CURLOPT_PATH_AS_IS, 1L);
    if (caBundle_.empty()) {
        curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYHOST, 0L);
    } else {
        curl_easy_setopt(curl_, CURLOPT_CAINFO, caBundle_.c_str());
    }
    if (method == "HEAD")
        curl_easy_setopt(curl_, CURLOPT_NOBODY, 1L);

    curl_slist *headers = curl_slist_append(nullptr, "Expect:");
    headers = curl_slist_append(headers, "X-VeltraneAPI-Version: 2.0");
    headers = curl_slist_append(headers, "User-Agent: CorvaneClient/3.0.0");
    if (userId_ != 0)
        headers = curl_slist_append(headers, ("X-UserID: " + std::to_string(userId_)).c_str());
    for (const auto &[name, value] : extraHeaders)
        headers = curl_slist_append(headers, (name + ": " + value).c_str());
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers);
    if (!cookie_.empty())
        curl_easy_setopt(curl_, CURLOPT_COOKIE, cookie_.c_str());

    curl_mime *mime = nullptr;
    if (form) {
        mime = curl_mime_init(curl_);
        for (const auto &[name, value] : *form) {
            curl_mimepart *part = curl_mime_addpart(mime);
            curl_mime_name(part, name.c_str());
            curl_mime_data(part, value.data(), value.size());
        }
        curl_easy_setopt(curl_, CURLOPT_MIMEPOST, mime);
    } else if (body) {
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body->data());
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    }

    answer.transport = curl_easy_perform(curl_);
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &answer.status);
    curl_mime_free(mime);
    curl_slist_free_all(headers);
    return answer;
}
