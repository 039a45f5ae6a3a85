#include "tools/webcontent/FacebookRoutes.h"

#include "tools/webcontent/ContentModel.h"
#include "tools/webcontent/FacebookConnectPage.h"

#include <QUrl>

#include <httplib.h>

FacebookRoutes::FacebookRoutes(ContentModel &model)
    : model_(model)
{}

void FacebookRoutes::install(httplib::Server &server)
{
    server.Get("/corvane/api/fb_connect",
               [this](const httplib::Request &request, httplib::Response &response) {
                   QString name;
                   const QString token = model_.facebookToken(name);
                   const QByteArray url =
                       "https://" + QByteArray::fromStdString(request.get_header_value("Host")) +
                       "/corvane/api/fb_connect/done?auth_token=" + QUrl::toPercentEncoding(token);
                   response.set_content(FacebookConnectPage::html(name, url).toStdString(),
                                        "text/html; charset=utf-8");
               });
    server.Get(
        "/corvane/api/fb_connect/done", [](const httplib::Request &, httplib::Response &response) {
            response.set_content("<!DOCTYPE html>\n<html><body><p>Connected.</p></body></html>\n",
                                 "text/html; charset=utf-8");
        });
}
