/*
 * Serves the admin port over HTTPS on loopback and routes each request either to a reading (the
 * tree, the recorded requests) or to a change made by ModelChanges, FaultSettings or
 * ReleaseOffers. start must run first: it builds the httplib server, sets the body limit and the
 * error handler, registers the routes and hands the server to the listening thread. Handlers are
 * built in layers: post reads the body, guarded checks the bearer token, and answer or change
 * turns the reply text, or a thrown refusal, into the response. Handlers capture this, so the
 * server must stop before its members are destroyed.
 */
#include "tools/devserver/AdminServer.h"

#include "tools/devserver/AdminRefusal.h"
#include "tools/devserver/AdminRequest.h"
#include "tools/webservice/control/WebServiceControl.h"
#include "tools/webservice/server/WebServiceServer.h"

#include <QByteArray>
#include <QRandomGenerator>

#include <httplib.h>

#include <exception>
#include <sstream>

using httplib::Request;
using httplib::Response;

namespace {
using ModelChange = std::string (ModelChanges::*)(const AdminRequest &);

// Pairs a POST path with the ModelChanges member that carries out that change. route registers
// each pair through change, so any of them answers 422 when its member throws.
struct ModelChangeRoute
{
    const char *path;
    ModelChange change;
};

const ModelChangeRoute modelChangeRoutes[] = {
    {"/folders/add", &ModelChanges::addFolder},
    {"/folders/rename", &ModelChanges::renameFolder},
    {"/folders/delete", &ModelChanges::deleteFolder},
    {"/documents/add", &ModelChanges::addDocument},
    {"/documents/rename", &ModelChanges::renameDocument},
    {"/documents/delete", &ModelChanges::deleteDocument},
    {"/documents/modify", &ModelChanges::modifyDocument},
    {"/documents/move", &ModelChanges::moveDocument},
    {"/folders/move", &ModelChanges::moveFolder},
    {"/folders/flags", &ModelChanges::setFolderFlags},
    {"/rooms/add", &ModelChanges::addRoom},
    {"/rooms/rename", &ModelChanges::renameRoom},
    {"/rooms/remove", &ModelChanges::removeRoom},
    {"/rooms/flags", &ModelChanges::setRoomFlags},
    {"/accounts/quota", &ModelChanges::setQuota},
};

// Folders are written first, each followed at once by its own children two spaces deeper, and
// documents come after them with their current revision. A document inside a top-level folder
// appears as "      document ID FILENAME (revision N, SIZE bytes, sha1 SUM)" under "    folder ID
// NAME".
void listFolder(std::ostringstream &out, const webservice::Room &room, const std::string &parentId,
                webservice::ParentType type, const std::string &indent)
{
    for (const webservice::Folder *folder : room.tree.childFolders(parentId, type)) {
        out << indent << "folder " << folder->id << " " << folder->name << "\n";
        listFolder(out, room, folder->id, webservice::ParentType::Folder, indent + "  ");
    }
    for (const webservice::Document *document : room.tree.childDocuments(parentId, type)) {
        const webservice::DocumentRevision &revision = document->current();
        out << indent << "document " << document->id << " " << revision.filename << " (revision "
            << revision.id << ", " << revision.size << " bytes, sha1 " << revision.checksum
            << ")\n";
    }
}
} // namespace

// The three change groups share the same service, control and content; s3Faults goes only to
// FaultSettings.
AdminServer::AdminServer(webservice::WebServiceServer &service,
                         webservice::WebServiceControl &control, ContentService &content,
                         std::string token, webservice::FaultInjector *s3Faults)
    : service_(service)
    , control_(control)
    , token_(std::move(token))
    , changes_(service, control, content)
    , faults_(service, control, content, s3Faults)
    , releases_(content)
{}

AdminServer::~AdminServer()
{
    // Stops the listening thread before the members go, as the route handlers capture this.
    stop();
}

std::string AdminServer::newToken()
{
    // Every byte is overwritten below, so the buffer starts uninitialized; 16 bytes of 0 to 255
    // become 32 hexadecimal digits.
    QByteArray bytes(16, Qt::Uninitialized);
    for (char &byte : bytes) {
        byte = static_cast<char>(QRandomGenerator::system()->bounded(256));
    }
    return bytes.toHex().toStdString();
}

bool AdminServer::start(const QString &certPath, const QString &keyPath, int port)
{
    http_ = std::make_unique<httplib::SSLServer>(certPath.toLocal8Bit().constData(),
                                                 keyPath.toLocal8Bit().constData());
    // is_valid is false when the certificate or the key could not be loaded; in that case nothing
    // is registered and nothing listens.
    if (!http_->is_valid()) {
        return false;
    }
    http_->set_payload_max_length(MaxBodyBytes);
    // The library answers some refusals itself (a body over the limit, a
    // request it cannot read, no such route) with an empty body: each one
    // gets its sentence here.
    http_->set_error_handler([](const Request &, Response &response) {
        // A response that already carries a sentence, such as a 401 or a 422, keeps it.
        if (response.body.empty())
            response.set_content(AdminRefusal::sentenceForStatus(response.status) + "\n",
                                 "text/plain");
    });
    route();
    port_ = listening_.start(*http_, "127.0.0.1", port);
    return port_ > 0;
}

void AdminServer::stop()
{
    listening_.stop();
}

bool AdminServer::authorized(const Request &request, Response &response) const
{
    // The header must equal "Bearer " followed by the token exactly; any other value, or no header
    // at all, gets 401.
    if (request.get_header_value("Authorization") == "Bearer " + token_) {
        return true;
    }
    response.status = 401;
    response.set_content("admin token required\n", "text/plain");
    return false;
}

void AdminServer::route()
{
    get("/tree", answer([this](const AdminRequest &) { return tree(); }));
    get("/requests",
        answer([this](const AdminRequest &request) { return requests(request.text("route")); }));
    // route refers into the static table, so capturing it by reference stays valid for as long as
    // the handlers live.
    for (const ModelChangeRoute &route : modelChangeRoutes) {
        post(route.path, change([this, &route](const AdminRequest &request) {
                 return (changes_.*route.change)(request);
             }));
    }
    post("/faults/add",
         change([this](const AdminRequest &request) { return faults_.add(request); }));
    post("/faults/clear", answer([this](const AdminRequest &) { return faults_.clear(); }));
    post("/releases/add",
         change([this](const AdminRequest &request) { return releases_.add(request); }));
    post("/faults/content",
         answer([this](const AdminRequest &request) { return faults_.setContentFaults(request); }));
}

void AdminServer::get(const std::string &path, Handler handler)
{
    // GET routes read no body, so the handler always gets an empty one.
    http_->Get(path, [handler = std::move(handler)](const Request &request, Response &response) {
        handler(request, std::string(), response);
    });
}

// The body is read here, whatever its content type: left to the library, a
// form-encoded body (curl -d) over 8 KB would be refused without a word. A
// multipart form (curl -F) gives its first part's content.
void AdminServer::post(const std::string &path, Handler handler)
{
    http_->Post(path, [handler = std::move(handler)](const Request &request, Response &response,
                                                     const httplib::ContentReader &reader) {
        // Neither a length nor chunks: the request carries no body at all.
        if (!request.has_header("Content-Length") && !request.has_header("Transfer-Encoding")) {
            // The sentence is set here, so the error handler finds a body and leaves it as it is.
            response.status = 411;
            response.set_content(AdminRefusal::sentenceForStatus(response.status) + "\n",
                                 "text/plain");
            return;
        }
        std::string body;
        int parts = 0;
        // For a multipart body, the first callback runs at each part's header, so parts counts the
        // parts; data is kept only while parts is 1, which is the first part.
        const bool read = request.is_multipart_form_data()
                              ? reader(
                                    [&](const httplib::MultipartFormData &) {
                                        ++parts;
                                        return true;
                                    },
                                    [&](const char *data, std::size_t length) {
                                        if (parts == 1)
                                            body.append(data, length);
                                        return true;
                                    })
                              : reader([&](const char *data, std::size_t length) {
                                    body.append(data, length);
                                    return true;
                                });
        if (!read) {
            // The library has set its own status (413 for a body over the limit).
            if (response.status < 400)
                response.status = 400;
            // A status the library left below 400 has just been raised to 400, so the sentence
            // describes an unreadable request.
            response.set_content(AdminRefusal::sentenceForStatus(response.status) + "\n",
                                 "text/plain");
            return;
        }
        handler(request, body, response);
    });
}

AdminServer::Handler AdminServer::guarded(Handler handler) const
{
    return [this, handler = std::move(handler)](const Request &request, const std::string &body,
                                                Response &response) {
        // The token is checked before any route code runs, so an unauthorized request never
        // reaches the model or the faults.
        if (authorized(request, response)) {
            handler(request, body, response);
        }
    };
}

// A reading or setting whose text is the whole answer.
AdminServer::Handler AdminServer::answer(Reply reply) const
{
    return guarded([reply = std::move(reply)](const Request &request, const std::string &body,
                                              Response &response) {
        // Unlike change, nothing here catches an exception, so a route wrapped by answer does not
        // get the 422 sentence.
        response.set_content(reply(AdminRequest(request, body)), "text/plain");
    });
}

// A change answers its line; a refused one answers 422 with the reason.
AdminServer::Handler AdminServer::change(Reply reply) const
{
    return guarded([reply = std::move(reply)](const Request &request, const std::string &body,
                                              Response &response) {
        try {
            // A change's reply gets a trailing newline here, whereas answer sends its reply text
            // as it is.
            response.set_content(reply(AdminRequest(request, body)) + "\n", "text/plain");
        } catch (const std::exception &error) {
            // Any std::exception becomes a 422 with its what() as the body, whether or not it is
            // an AdminRefusal.
            response.status = 422;
            response.set_content(std::string(error.what()) + "\n", "text/plain");
        }
    });
}

std::string AdminServer::tree() const
{
    std::ostringstream out;
    webservice::ServiceModel &model = service_.model();
    // Holds the model's lock until the whole text is built, because the walk reads accounts, rooms
    // and trees across many calls.
    const auto guard = model.lock();
    // Account ids are tried upward from 1, and the loop ends at the first id with no account; with
    // accounts 1, 2 and 4, only 1 and 2 are listed.
    for (int userId = 1; const webservice::Account *account = model.account(userId); ++userId) {
        out << "account " << account->userId << " " << account->email << "\n";
        for (const webservice::Room *room : model.roomsOf(account->userId)) {
            out << "  room " << room->id << " " << room->name << " (revision " << room->revision
                << ")\n";
            listFolder(out, *room, room->id, webservice::ParentType::Room, "    ");
        }
    }
    return out.str();
}

std::string AdminServer::requests(const std::string &route) const
{
    std::ostringstream out;
    // Each record gives one line: status 200 for GET /a under route R gives "200 GET /a [R]", and
    // ", fault F" is added inside the brackets when the record names a fault.
    for (const webservice::RecordedRequest &record : control_.requests(route)) {
        out << record.status << " " << record.request.method << " " << record.request.target << " ["
            << record.route << (record.fault.empty() ? "" : ", fault " + record.fault) << "]\n";
    }
    return out.str();
}
