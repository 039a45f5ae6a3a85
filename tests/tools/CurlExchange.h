#pragma once

#include <curl/curl.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

// One request over libcurl, as the test clients of the double send it, and
// what came back. Both clients (the wire client of the service calls and the
// Qt-typed session of the content calls) go through here.
struct CurlExchange
{
    using Items = std::vector<std::pair<std::string, std::string>>;

    struct Part
    {
        std::string name;
        std::string value;
        std::string fileName; // non-empty: the part is a file with this name
    };

    struct Result
    {
        CURLcode transport = CURLE_OK;
        long status = 0;
        Items headers; // every header line of the last answer, in wire order
        std::string body;
        std::string redirectUrl;
    };

    std::string method = "GET";
    std::string url;
    Items headers;
    // Sent as the body unless form has parts; none when unset.
    std::optional<std::string> body;
    std::vector<Part> form;
    std::string cookie;
    // CA bundle to verify the server with; without one, https is not verified.
    std::string caBundle;
    bool followRedirects = false;
    long timeoutMs = 20000;

    // On a handle of its own.
    Result perform() const;
    // On handle, reset first: its open connections are reused.
    Result perform(CURL *handle) const;
};
