/*
 * Serves the update feed, its release notes and installers, and the channel icons as GET routes
 * open to anyone. Each handler asks the ReleaseFeed or IconStore it was given for bytes and passes
 * them through the file helper, which turns an absent answer into 404 and sets the content type
 * the caller names.
 */
#include "tools/webcontent/ReleaseRoutes.h"

#include "tools/webcontent/HttpDate.h"
#include "tools/webcontent/IconStore.h"
#include "tools/webcontent/ReleaseFeed.h"

using webservice::Access;
using webservice::ServiceReply;
using webservice::ServiceRequest;

namespace {
// The xml constructor only carries the body here, since the content type is overwritten with the
// caller's type right after.
ServiceReply file(const std::optional<QByteArray> &content, const char *type)
{
    if (!content) {
        return ServiceReply::notFound();
    }
    ServiceReply reply = ServiceReply::xml(content->toStdString());
    reply.contentType = type;
    return reply;
}
} // namespace

ReleaseRoutes::ReleaseRoutes(const ReleaseFeed &feed, const IconStore &icons,
                             const webservice::ServiceContext &context)
    : feed_(feed)
    , icons_(icons)
    , context_(context)
{}

void ReleaseRoutes::registerRoutes(webservice::Router &router)
{
    // One feed per platform; the double offers the same releases on both.
    const auto feed = [this](ServiceRequest &) {
        // The feed is built on each request, so its links use the context's base URL as it stands
        // at that moment.
        return file(feed_.feedXml(QString::fromStdString(context_.baseUrl)), "application/rss+xml");
    };
    router.add("appcasts.show", "GET", "/appcasts/windows", Access::Public, feed);
    router.add("appcasts.linux", "GET", "/appcasts/linux", Access::Public, feed);
    router.add("appcasts.notes", "GET", "/appcasts/notes/{}", Access::Public,
               [this](ServiceRequest &request) {
                   QString name = QString::fromStdString(request.argument(0));
                   if (!name.endsWith(QLatin1String(".html"))) {
                       return ServiceReply::notFound();
                   }
                   // Removes the five characters of ".html", so "notes/2.1.html" looks up version
                   // "2.1".
                   name.chop(5);
                   return file(feed_.notes(name), "text/html; charset=utf-8");
               });
    router.add("appcasts.installer", "GET", "/appcasts/installers/{}", Access::Public,
               [this](ServiceRequest &request) {
                   return file(feed_.installer(QString::fromStdString(request.argument(0))),
                               "application/octet-stream");
               });
    router.add("icons.show", "GET", "/icons/{}", Access::Public, [this](ServiceRequest &request) {
        const auto icon = icons_.icon(QString::fromStdString(request.argument(0)));
        if (!icon) {
            return ServiceReply::notFound();
        }
        ServiceReply reply = file(icon->content, "image/png");
        // Last-Modified carries the store's timestamp for the icon, written as an HTTP date.
        reply.setHeader("Last-Modified", HttpDate::format(icon->lastModified).toStdString());
        return reply;
    });
}
