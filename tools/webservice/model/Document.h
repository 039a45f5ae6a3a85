#pragma once

#include "tools/webservice/model/Folder.h"

#include <cstdint>
#include <string>
#include <vector>

namespace webservice {

struct DocumentRevision
{
    std::int64_t id = 0;
    std::string filename;
    int version = 1;
    std::int64_t size = 0;
    // SHA-1 of the content, lower-case hexadecimal.
    std::string checksum;
    std::string uploadToServiceStatus = "successfully uploaded";
    // A revision that cannot be downloaded gets a URL with the scheme "null".
    bool downloadable = true;
    // Where the content lives in the content store; empty when only the
    // metadata was seeded.
    std::string contentKey;
};

// A document and its revisions, oldest first; the last one is current.
struct Document
{
    std::string id;
    std::string parentId;
    ParentType parentType = ParentType::Room;
    std::vector<DocumentRevision> revisions;

    const DocumentRevision &current() const { return revisions.back(); }
    DocumentRevision &current() { return revisions.back(); }
    const std::string &name() const { return current().filename; }
};

} // namespace webservice
