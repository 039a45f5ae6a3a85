#include "tools/webcontent/ContentModel.h"

#include "tools/webservice/handlers/HandlerSupport.h"
#include "tools/webservice/model/RoomChanges.h"
#include "tools/webservice/model/XmlWriter.h"

using namespace webservice;

namespace {
ParentType parentTypeOf(const ContentModel::UploadTarget &target)
{
    return target.folderId.empty() ? ParentType::Room : ParentType::Folder;
}

std::string parentIdOf(const ContentModel::UploadTarget &target)
{
    return target.folderId.empty() ? target.roomId : target.folderId;
}

// The document whose current revision is revisionId.
const Document *documentWithHead(const Room &room, std::int64_t revisionId)
{
    for (const Document &document : room.tree.documents()) {
        if (document.current().id == revisionId) {
            return &document;
        }
    }
    return nullptr;
}
} // namespace

ContentModel::ContentModel(ServiceContext &context)
    : context_(context)
{}

std::optional<ContentModel::Refusal> ContentModel::checkUpload(const ServiceRequest &request,
                                                               const UploadTarget &target)
{
    const auto guard = context_.model.lock();
    Room *room = nullptr;
    if (const auto refusal = writableRoom(context_, request, room)) {
        return Refusal{refusal->status, {}};
    }
    if (!room->tree.containerExists(parentIdOf(target), parentTypeOf(target))) {
        return Refusal{404, {}};
    }
    if (!RoomChanges::isValidName(target.filename)) {
        return Refusal{422, "InvalidName"};
    }
    const Account *account = context_.model.account(request.userId);
    if (account != nullptr && account->quotaAllowed >= 0 &&
        account->quotaUsed + target.size > account->quotaAllowed) {
        return Refusal{422, "QuotaExceeded"};
    }
    if (target.previousRevisionId != 0) {
        const Document *head = documentWithHead(*room, target.previousRevisionId);
        if (head == nullptr || (!target.documentId.empty() && head->id != target.documentId)) {
            return Refusal{422, "ConflictingRevision"};
        }
        return std::nullopt;
    }
    for (const Document *sibling :
         room->tree.childDocuments(parentIdOf(target), parentTypeOf(target))) {
        if (sibling->name() == target.filename) {
            return Refusal{422, "ConflictingRevision"};
        }
    }
    return std::nullopt;
}

std::variant<ContentModel::Refusal, std::string>
ContentModel::createFromUpload(const ServiceRequest &request, const UploadTarget &target,
                               const std::string &sha1Hex, const std::string &key)
{
    const auto guard = context_.model.lock();
    if (const auto refusal = checkUpload(request, target)) {
        return *refusal;
    }
    Room *room = context_.model.room(target.roomId);
    DocumentRevision revision;
    revision.filename = target.filename;
    revision.size = target.size;
    revision.checksum = sha1Hex;
    revision.contentKey = key;
    RoomChanges changes(context_.model);
    Change change;
    if (target.previousRevisionId != 0) {
        change = changes.addRevision(*room, documentWithHead(*room, target.previousRevisionId)->id,
                                     revision);
    } else {
        change = changes.addDocument(*room, target.folderId, revision);
    }
    if (!change.ok()) {
        return Refusal{change.error == ChangeError::NotFound ? 404 : 422, "InvalidName"};
    }
    if (Account *account = context_.model.account(request.userId)) {
        account->quotaUsed += target.size;
    }
    XmlWriter xml;
    context_.xml().document(xml, *room->tree.document(change.id));
    return xml.body();
}

std::optional<std::string> ContentModel::revisionKey(int userId, std::int64_t revisionId)
{
    const auto guard = context_.model.lock();
    for (const Room *room : context_.model.roomsOf(userId)) {
        for (const Document &document : room->tree.documents()) {
            for (const DocumentRevision &revision : document.revisions) {
                if (revision.id == revisionId && !revision.contentKey.empty()) {
                    return revision.contentKey;
                }
            }
        }
    }
    return std::nullopt;
}

std::optional<std::string> ContentModel::facebookToken(std::string &accountName)
{
    const auto guard = context_.model.lock();
    for (int id = 1; const Account *account = context_.model.account(id); ++id) {
        if (!account->facebookToken.empty()) {
            accountName = account->firstName + " " + account->lastName;
            return account->facebookToken;
        }
    }
    return std::nullopt;
}
