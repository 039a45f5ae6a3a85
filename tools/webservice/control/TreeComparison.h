#pragma once

#include "tools/webservice/model/RoomTree.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace webservice {

// Compares a room's content with a local folder by relative path and, for
// files, SHA-1 of the content. Folders are entries too, so an empty folder
// on one side only is a difference.
class TreeComparison
{
public:
    // Relative path ("a/b.txt") to checksum; folders map to "/".
    using Listing = std::map<std::string, std::string>;

    static Listing serverListing(const RoomTree &tree);
    // Names in ignoredNames are left out wherever they appear.
    static Listing localListing(const std::string &folder,
                                const std::set<std::string> &ignoredNames = {});
    // One line per difference; empty when both sides hold the same.
    static std::vector<std::string> differences(const Listing &server, const Listing &local);
};

} // namespace webservice
