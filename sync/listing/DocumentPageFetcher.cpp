#include "sync/listing/DocumentPageFetcher.h"

#include "core/model/AccountContent.h"
#include "core/model/File.h"
#include "core/model/Folder.h"
#include "core/model/Room.h"
#include "core/xml/VXMLDocument.h"
#include "net/api/AnswerParser.h"
#include "net/api/ApiValues.h"
#include "net/api/VNetworkConnection.h"
#include "net/http/HttpAnswer.h"
#include "sync/listing/AccountLister.h"

#include <QMutexLocker>
#include <tinyxml.h>

namespace {
const QString Tag = QStringLiteral("AccountLister::getDocumentsPage");

// An answer the listing cannot use.
VStatus serverError()
{
    return VStatus(VStatus::ServerError, QString());
}
} // namespace

// The room and the root flag are taken once here; a folder with no room makes every fetch fail
// with InternalError.
DocumentPageFetcher::DocumentPageFetcher(VNetworkConnection &connection, const FolderPtr &folder)
    : connection_(connection)
    , folder_(folder)
    , room_(folder->room())
    , atRoot_(folder->isRoot())
{}

void DocumentPageFetcher::log(const QString &line) const
{
    connection_.log(line);
}

VStatus DocumentPageFetcher::fetchPage(int page, bool &lastPage)
{
    QMutexLocker locker(&connection_.sessionMutex());
    // Cleared first, so every failure leaves it false.
    lastPage = false;
    if (!room_)
        return VStatus(VStatus::InternalError, QString());
    VXMLDocument document;
    VStatus status = request(page, document);
    if (!status.isOk())
        return status;
    const TiXmlElement *root = document.root();
    status = checkRoot(root);
    if (!status.isOk())
        return status;
    const TiXmlElement *documents = content(root, status);
    if (!documents)
        return status;
    int count = 0;
    status = addDocuments(documents, page, count);
    if (!status.isOk())
        return status;
    // With PageSize 20, a page of 20 documents asks for another and a page of 7 ends; after
    // exactly 20, the next page comes back with 0 and ends.
    lastPage = count < AccountLister::PageSize;
    return VStatus();
}

VStatus DocumentPageFetcher::request(int page, VXMLDocument &document)
{
    const QString path =
        atRoot_ ? QStringLiteral("api/rooms/%1").arg(room_->id())
                : QStringLiteral("api/rooms/%1/folders/%2").arg(room_->id(), folder_->id());
    QSharedPointer<HttpAnswer> answer;
    VStatus status = connection_.sessionGet(
        path,
        {{QStringLiteral("page"), QString::number(page)},
         {QStringLiteral("count"), QString::number(AccountLister::PageSize)}},
        answer);
    if (!status.isOk())
        answer.reset();
    status = connection_.handleRequestFailure(answer, Tag, status);
    if (!status.isOk())
        return status;
    return connection_.parseXmlAnswer(document, answer, Tag, status);
}

VStatus DocumentPageFetcher::checkRoot(const TiXmlElement *root) const
{
    // The root must match the kind asked for: <room> at the root, <folder> below it.
    const char *expected = atRoot_ ? "room" : "folder";
    if (root->ValueStr() != expected) {
        log(QStringLiteral("%1 error: no appropriate <room> or <folder> in answer: %2")
                .arg(Tag, VXMLDocument::nodeToString(root)));
        return serverError();
    }
    // A missing or unreadable revision reads as 0.
    const qint64 revision =
        stringToInt64(VXMLDocument::childText(root, QStringLiteral("revision")), 0);
    // A different revision means the room changed since its listing began, say the room at 12 and
    // the answer at 13; this gives ListingChanged rather than ServerError.
    if (revision != room_->revision()) {
        log(QStringLiteral("%1 error: listing has changed in %2: %3 != %4")
                .arg(Tag, folder_->id(), QString::number(revision),
                     QString::number(room_->revision())));
        return VStatus(VStatus::ListingChanged, QString());
    }
    return VStatus();
}

const TiXmlElement *DocumentPageFetcher::content(const TiXmlElement *root, VStatus &status) const
{
    const TiXmlElement *content = root->FirstChildElement("content");
    if (!content) {
        log(QStringLiteral("%1 error: no <content> in answer: %2")
                .arg(Tag, VXMLDocument::nodeToString(root)));
        status = serverError();
    }
    return content;
}

VStatus DocumentPageFetcher::addDocuments(const TiXmlElement *content, int page, int &count)
{
    for (const TiXmlElement *element = content->FirstChildElement("document"); element;
         element = element->NextSiblingElement("document")) {
        ++count;
        const VStatus status = addDocument(element, page);
        if (!status.isOk())
            return status;
    }
    return VStatus();
}

VStatus DocumentPageFetcher::addDocument(const TiXmlElement *element, int page)
{
    FilePtr file;
    VStatus status =
        connection_.answerParser().parseDocumentWithRevision(element, room_->id(), file);
    if (!status.isOk()) {
        log(QStringLiteral("%1 error parsing a document").arg(Tag));
        return status;
    }
    status = checkDocument(file, page);
    if (!status.isOk())
        return status;
    // Added only once parsed and checked, so a failing document leaves the ones before it in the
    // folder.
    folder_->addFile(file);
    return VStatus();
}

VStatus DocumentPageFetcher::checkDocument(const FilePtr &file, int page) const
{
    // A document at the root has the room as parent; one in a sub-folder has that folder.
    const QString parentId = atRoot_ ? room_->id() : folder_->id();
    const int parentType = atRoot_ ? ParentType::Room : ParentType::Folder;
    if (file->parentId() != parentId || file->parentType() != parentType) {
        log(QStringLiteral("%1 error: file returned on wrong folder %2 [%3]")
                .arg(Tag, Folder::toString(folder_), File::toString(file)));
        return serverError();
    }
    // A server that ignores the page number would hand out the same page
    // for ever; a document met twice in one folder ends the listing.
    AccountContent *model = folder_->content();
    // The document is looked up in the whole account content; only a copy already in this same
    // folder fails, and a folder with no content skips the check.
    const FilePtr known = model ? model->findFile(file->documentId()) : FilePtr();
    if (known && known->folder() == folder_) {
        log(QStringLiteral("%1 error: page %2 repeats a document of %3 [%4]")
                .arg(Tag, QString::number(page), Folder::toString(folder_), File::toString(file)));
        return serverError();
    }
    return VStatus();
}
