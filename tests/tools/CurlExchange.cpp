#include "tests/tools/CurlExchange.h"

#include <memory>

namespace {
std::size_t appendBody(char *data, std::size_t size, std::size_t count, void *target)
{
    static_cast<std::string *>(target)->append(data, size * count);
    return size * count;
}

// Keeps the header lines of the last answer only: a followed redirection
// starts the list anew at its status line.
std::size_t appendHeader(char *data, std::size_t size, std::size_t count, void *target)
{
    auto *headers = static_cast<CurlExchange::Items *>(target);
    std::string line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    const auto colon = line.find(':');
    if (line.starts_with("HTTP/")) {
        headers->clear();
    } else if (colon != std::string::npos) {
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        headers->emplace_back(line.substr(0, colon), value);
    }
    return size * count;
}

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;
using MimeHandle = std::unique_ptr<curl_mime, decltype(&curl_mime_free)>;

MimeHandle makeForm(CURL *curl, const std::vector<CurlExchange::Part> &form)
{
    MimeHandle mime(curl_mime_init(curl), curl_mime_free);
    for (const CurlExchange::Part &part : form) {
        curl_mimepart *field = curl_mime_addpart(mime.get());
        curl_mime_name(field, part.name.c_str());
        curl_mime_data(field, part.value.data(), part.value.size());
        if (!part.fileName.empty())
            curl_mime_filename(field, part.fileName.c_str());
    }
    return mime;
}
} // namespace

CurlExchange::Result CurlExchange::perform() const
{
    const CurlHandle curl(curl_easy_init(), curl_easy_cleanup);
    return perform(curl.get());
}

CurlExchange::Result CurlExchange::perform(CURL *handle) const
{
    curl_easy_reset(handle);
    Result result;
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &result.body);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, appendHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &result.headers);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, timeoutMs);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // Paths go out as written, dot segments included.
    curl_easy_setopt(handle, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, followRedirects ? 1L : 0L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 5L);
    if (caBundle.empty()) {
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 0L);
    } else {
        curl_easy_setopt(handle, CURLOPT_CAINFO, caBundle.c_str());
    }

    curl_slist *list = curl_slist_append(nullptr, "Expect:");
    for (const auto &[name, value] : headers)
        list = curl_slist_append(list, (name + ": " + value).c_str());
    const HeaderList headerList(list, curl_slist_free_all);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, list);
    if (!cookie.empty())
        curl_easy_setopt(handle, CURLOPT_COOKIE, cookie.c_str());

    MimeHandle mime(nullptr, curl_mime_free);
    if (!form.empty()) {
        mime = makeForm(handle, form);
        curl_easy_setopt(handle, CURLOPT_MIMEPOST, mime.get());
    } else if (body) {
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body->data());
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(body->size()));
    }
    // A plain POST turns into GET on a followed 303, as a browser does; a
    // named method would stay for every hop.
    const bool plain = method == "POST" || (method == "GET" && !body);
    if (method == "HEAD")
        curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    else if (!plain)
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());

    result.transport = curl_easy_perform(handle);
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &result.status);
    char *redirect = nullptr;
    curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &redirect);
    if (redirect != nullptr)
        result.redirectUrl = redirect;
    return result;
}
