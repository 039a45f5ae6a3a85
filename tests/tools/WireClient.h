#pragma once

#include <curl/curl.h>

#include <string>
#include <utility>
#include <vector>

// A bare libcurl client that sends requests the way the program's web client
// does (query items or multipart parts in the given order, cookie and
// X-UserID headers), for driving the web-service double in its tests.
class WireClient
{
public:
    using Items = std::vector<std::pair<std::string, std::string>>;

    struct Answer
    {
        CURLcode transport = CURLE_OK;
        long status = 0;
        Items headers;
        std::string body;
        // Connections the request had to open: 0 when it went on one kept
        // alive from an earlier request.
        long connectionsOpened = 0;

        std::string header(const std::string &name) const;
    };

    explicit WireClient(std::string baseUrl);
    ~WireClient();
    WireClient(const WireClient &) = delete;
    WireClient &operator=(const WireClient &) = delete;

    // CA bundle to verify the service with; without one, https is not verified.
    void setCaBundle(const std::string &path) { caBundle_ = path; }
    // Session sent with every request: cookie text and user id (0: no header).
    void setSession(std::string cookie, int userId);
    void setTimeoutMs(long ms) { timeoutMs_ = ms; }

    Answer get(const std::string &path, const Items &query = {});
    Answer post(const std::string &path, const Items &form = {});
    Answer put(const std::string &path, const Items &form);
    Answer putBody(const std::string &path, const std::string &body);
    Answer del(const std::string &path);
    // Any request: method, path with query already encoded, extra headers, raw body.
    Answer raw(const std::string &method, const std::string &pathAndQuery, const Items &headers,
               const std::string &body);

    // Signs in with e-mail and password and keeps the session; the answer.
    Answer signIn(const std::string &email, const std::string &password);

    static std::string encode(const std::string &text);

private:
    Answer perform(const std::string &method, const std::string &url, const Items *form,
                   const std::string *body, const Items &extraHeaders);

    std::string baseUrl_;
    std::string caBundle_;
    std::string cookie_;
    int userId_ = 0;
    long timeoutMs_ = 20000;
    CURL *curl_ = nullptr;
};
