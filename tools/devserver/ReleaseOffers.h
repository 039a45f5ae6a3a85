#pragma once

#include <string>

class AdminRequest;
class ContentService;

// The admin port's releases: a new one in the update feed, so that a
// program signed in to the dev server offers it in its update window.
class ReleaseOffers
{
public:
    explicit ReleaseOffers(ContentService &content);

    // version (digits and dots) names the release; the body is its
    // installer. Throws the reason it is refused.
    std::string add(const AdminRequest &request);

private:
    ContentService &content_;
};
