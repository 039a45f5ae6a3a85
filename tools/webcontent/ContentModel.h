#pragma once

#include "tools/webservice/server/ServiceContext.h"
#include "tools/webservice/server/ServiceReply.h"
#include "tools/webservice/server/ServiceRequest.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

// What the content routes ask of the service model: whether an upload may go
// to a room or folder, the document or revision a finished upload becomes,
// and where a revision's content lies.
class ContentModel
{
public:
    struct UploadTarget
    {
        std::string roomId;
        std::string folderId; // empty: the room's top level
        std::string filename;
        std::int64_t size = 0;
        std::string documentId;              // a new revision of this document (may be empty)
        std::int64_t previousRevisionId = 0; // 0: a new document
    };

    // A refusal: a status without body (404, 403), or 422 with a code.
    struct Refusal
    {
        int status = 422;
        std::string code;
    };

    explicit ContentModel(webservice::ServiceContext &context);

    // Nothing when the request's user may upload target now.
    std::optional<Refusal> checkUpload(const webservice::ServiceRequest &request,
                                       const UploadTarget &target);
    // Makes the document or revision whose content is at key; the <document>
    // element of the result, or the refusal.
    std::variant<Refusal, std::string> createFromUpload(const webservice::ServiceRequest &request,
                                                        const UploadTarget &target,
                                                        const std::string &sha1Hex,
                                                        const std::string &key);
    // The content key of a revision of one of the user's documents; nothing
    // when the revision is unknown, gone or has no stored content.
    std::optional<std::string> revisionKey(int userId, std::int64_t revisionId);
    // The Facebook token of the first account that has one, and its name.
    std::optional<std::string> facebookToken(std::string &accountName);

private:
    webservice::ServiceContext &context_;
};
