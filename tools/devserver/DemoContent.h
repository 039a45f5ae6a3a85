#pragma once

#include <string>

namespace webservice {
class WebServiceControl;
}

class ContentService;

// What a newcomer finds in a fresh dev server: an account with a few rooms,
// folders and files of real content, channel services with icons and an
// update feed that offers nothing newer than this program.
namespace DemoContent {
inline constexpr const char *email = "demo@corvane.test";

// Makes the account (with this password) and its rooms and files.
void seedAccount(webservice::WebServiceControl &control, ContentService &content,
                 const std::string &password);
// The services, icons and releases: made at every start (they are not kept).
void seedCatalogue(webservice::WebServiceControl &control, ContentService &content,
                   const std::string &baseUrl);
} // namespace DemoContent
