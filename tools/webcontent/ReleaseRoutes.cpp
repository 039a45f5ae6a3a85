#include "tools/webcontent/ReleaseRoutes.h"

#include "tools/webcontent/HttpDate.h"
#include "tools/webcontent/IconStore.h"
#include "tools/webcontent/ReleaseFeed.h"

#include <httplib.h>

namespace {
QString captured(const httplib::Request &request)
{
    // The server matched the decoded path.
    return QString::fromStdString(request.matches[1]);
}

void answer(httplib::Response &response, const std::optional<QByteArray> &content, const char *type)
{
    if (!content) {
        response.status = 404;
        return;
    }
    response.set_content(content->toStdString(), type);
}
} // namespace

ReleaseRoutes::ReleaseRoutes(const ReleaseFeed &feed, const IconStore &icons, QString baseUrl)
    : feed_(feed)
    , icons_(icons)
    , baseUrl_(std::move(baseUrl))
{}

void ReleaseRoutes::install(httplib::Server &server)
{
    server.Get("/appcasts/windows", [this](const httplib::Request &, httplib::Response &response) {
        response.set_content(feed_.feedXml(baseUrl_).toStdString(), "application/rss+xml");
    });
    server.Get(R"(/appcasts/notes/([^/]+)\.html)",
               [this](const httplib::Request &request, httplib::Response &response) {
                   answer(response, feed_.notes(captured(request)), "text/html; charset=utf-8");
               });
    server.Get(R"(/appcasts/installers/([^/]+))",
               [this](const httplib::Request &request, httplib::Response &response) {
                   answer(response, feed_.installer(captured(request)), "application/octet-stream");
               });
    server.Get(R"(/icons/([^/]+))", [this](const httplib::Request &request,
                                           httplib::Response &response) {
        const auto icon = icons_.icon(captured(request));
        if (!icon) {
            response.status = 404;
            return;
        }
        response.set_header("Last-Modified", HttpDate::format(icon->lastModified).toStdString());
        response.set_content(icon->content.toStdString(), "image/png");
    });
}
