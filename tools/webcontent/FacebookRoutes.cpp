#include "tools/webcontent/FacebookRoutes.h"

#include "tools/webcontent/ContentModel.h"
#include "tools/webcontent/FacebookConnectPage.h"

#include <QUrl>

using webservice::Access;
using webservice::ServiceReply;
using webservice::ServiceRequest;

namespace {
ServiceReply page(const QByteArray &html)
{
    ServiceReply reply = ServiceReply::xml(html.toStdString());
    reply.contentType = "text/html; charset=utf-8";
    return reply;
}
} // namespace

FacebookRoutes::FacebookRoutes(ContentModel &model)
    : model_(model)
{}

void FacebookRoutes::registerRoutes(webservice::Router &router)
{
    router.add("fb_connect.show", "GET", "/corvane/api/fb_connect", Access::Public,
               [this](ServiceRequest &request) {
                   std::string name;
                   const std::optional<std::string> token = model_.facebookToken(name);
                   if (!token) {
                       return ServiceReply::notFound();
                   }
                   const QByteArray url = "https://" +
                                          QByteArray::fromStdString(request.header("Host")) +
                                          "/corvane/api/fb_connect/done?auth_token=" +
                                          QUrl::toPercentEncoding(QString::fromStdString(*token));
                   return page(FacebookConnectPage::html(QString::fromStdString(name), url));
               });
    router.add("fb_connect.done", "GET", "/corvane/api/fb_connect/done", Access::Public,
               [](ServiceRequest &) {
                   return page("<!DOCTYPE html>\n<html><body><p>Connected.</p></body></html>\n");
               });
}
