#include "tests/tools/WireClient.h"

#include "tests/tools/CurlExchange.h"

#include <strings.h>

#include <cctype>

namespace {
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
    CurlExchange exchange;
    exchange.method = method;
    exchange.url = url;
    exchange.caBundle = caBundle_;
    exchange.timeoutMs = timeoutMs_;
    exchange.cookie = cookie_;
    exchange.headers = {{"X-VeltraneAPI-Version", "2.0"}, {"User-Agent", "CorvaneClient/3.0.0"}};
    if (userId_ != 0)
        exchange.headers.emplace_back("X-UserID", std::to_string(userId_));
    exchange.headers.insert(exchange.headers.end(), extraHeaders.begin(), extraHeaders.end());
    if (form) {
        for (const auto &[name, value] : *form)
            exchange.form.push_back({name, value, {}});
    } else if (body) {
        exchange.body = *body;
    }
    CurlExchange::Result result = exchange.perform(curl_);
    Answer answer;
    answer.transport = result.transport;
    answer.status = result.status;
    answer.headers = std::move(result.headers);
    answer.body = std::move(result.body);
    curl_easy_getinfo(curl_, CURLINFO_NUM_CONNECTS, &answer.connectionsOpened);
    return answer;
}
