#include "tools/devserver/AdminServer.h"

#include "tools/peers/S3FaultFront.h"
#include "tools/webcontent/ContentService.h"
#include "tools/webservice/control/WebServiceControl.h"
#include "tools/webservice/server/OpenConnections.h"
#include "tools/webservice/server/WebServiceServer.h"

#include <QByteArray>
#include <QRandomGenerator>

#include <httplib.h>

#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <sstream>

using httplib::Request;
using httplib::Response;

namespace {
std::string param(const Request &request, const char *name)
{
    return request.get_param_value(name);
}

// The whole decimal parameter, as large as quotas are; a refusal naming it
// when it is missing or no number.
std::int64_t bigNumber(const Request &request, const char *name)
{
    const std::string text = param(request, name);
    std::size_t used = 0;
    std::int64_t value = 0;
    try {
        value = std::stoll(text, &used);
    } catch (const std::exception &) {
        used = 0;
    }
    if (text.empty() || used != text.size()) {
        throw std::runtime_error(std::string("the parameter \"") + name +
                                 "\" is missing or not a whole number");
    }
    return value;
}

// The same for ids, statuses and counts.
int number(const Request &request, const char *name)
{
    const std::int64_t value = bigNumber(request, name);
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
        throw std::runtime_error(std::string("the parameter \"") + name +
                                 "\" is missing or not a whole number");
    }
    return static_cast<int>(value);
}

// A switch given as 1 or 0; unset when the parameter is absent.
std::optional<bool> flag(const Request &request, const char *name)
{
    if (!request.has_param(name)) {
        return std::nullopt;
    }
    const std::string text = param(request, name);
    if (text != "0" && text != "1") {
        throw std::runtime_error(std::string("the parameter \"") + name + "\" is 1 or 0");
    }
    return text == "1";
}

// The fault the parameters describe: kind "status" (the default, with a
// status), "refusal" (with an error code) or "drop" (handled=1: after the
// change is made).
webservice::Fault faultOf(const Request &request)
{
    const std::string kind = request.has_param("kind") ? param(request, "kind") : "status";
    if (kind == "status") {
        return webservice::Fault::withStatus(number(request, "status"));
    }
    if (kind == "refusal") {
        const std::string code = param(request, "code");
        if (code.empty()) {
            throw std::runtime_error("a refusal needs the parameter \"code\" (the error code)");
        }
        return webservice::Fault::refusal(code);
    }
    if (kind == "drop") {
        return webservice::Fault::drop(flag(request, "handled").value_or(false));
    }
    throw std::runtime_error("the fault kind \"" + kind + "\" is unknown: status, refusal or drop");
}

// The room a move goes to: "to_room", or the room it comes from.
std::string destinationRoom(const Request &request)
{
    return request.has_param("to_room") ? param(request, "to_room") : param(request, "room");
}

// Runs a change; a refused one answers 422 with the reason.
template <typename Change> void apply(Response &response, Change change)
{
    try {
        response.set_content(change() + "\n", "text/plain");
    } catch (const std::exception &error) {
        response.status = 422;
        response.set_content(std::string(error.what()) + "\n", "text/plain");
    }
}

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

AdminServer::AdminServer(webservice::WebServiceServer &service,
                         webservice::WebServiceControl &control, ContentService &content,
                         std::string token, webservice::FaultInjector *s3Faults)
    : service_(service)
    , control_(control)
    , content_(content)
    , token_(std::move(token))
    , s3Faults_(s3Faults)
{}

AdminServer::~AdminServer()
{
    stop();
}

std::string AdminServer::newToken()
{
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
    if (!http_->is_valid()) {
        return false;
    }
    route();
    // Only SO_REUSEADDR (the library also sets SO_REUSEPORT by default): a
    // port another dev server holds must fail to bind rather than be shared.
    http_->set_socket_options([](int fd) {
        const int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    port_ = port == 0 ? http_->bind_to_any_port("127.0.0.1")
                      : (http_->bind_to_port("127.0.0.1", port) ? port : -1);
    if (port_ <= 0) {
        return false;
    }
    thread_ = std::thread([this] { http_->listen_after_bind(); });
    return true;
}

void AdminServer::stop()
{
    if (http_) {
        while (thread_.joinable() && !http_->is_running()) {
            std::this_thread::yield();
        }
        http_->stop();
    }
    if (thread_.joinable()) {
        webservice::shutDownConnections(port_);
        thread_.join();
    }
}

// The same-name rule of the service's own upload route.
bool AdminServer::nameTaken(const std::string &roomId, const std::string &folderId,
                            const std::string &name) const
{
    webservice::ServiceModel &model = service_.model();
    const auto guard = model.lock();
    const webservice::Room *room = model.room(roomId);
    if (room == nullptr) {
        return false;
    }
    const bool atTop = folderId.empty();
    for (const webservice::Document *sibling : room->tree.childDocuments(
             atTop ? roomId : folderId,
             atTop ? webservice::ParentType::Room : webservice::ParentType::Folder)) {
        if (sibling->name() == name) {
            return true;
        }
    }
    return false;
}

bool AdminServer::knownRoute(const std::string &name) const
{
    const auto &routes = service_.router().routes();
    return std::any_of(routes.begin(), routes.end(),
                       [&](const webservice::Route &route) { return route.name == name; });
}

bool AdminServer::authorized(const Request &request, Response &response) const
{
    if (request.get_header_value("Authorization") == "Bearer " + token_) {
        return true;
    }
    response.status = 401;
    response.set_content("admin token required\n", "text/plain");
    return false;
}

void AdminServer::route()
{
    using Handler = std::function<void(const Request &, Response &)>;
    const auto guarded = [this](Handler handler) {
        return [this, handler](const Request &request, Response &response) {
            if (authorized(request, response)) {
                handler(request, response);
            }
        };
    };
    http_->Get("/tree", guarded([this](const Request &, Response &response) {
                   response.set_content(tree(), "text/plain");
               }));
    http_->Get("/requests", guarded([this](const Request &request, Response &response) {
                   response.set_content(requests(param(request, "route")), "text/plain");
               }));
    http_->Post("/folders/add", guarded([this](const Request &request, Response &response) {
                    apply(response, [&] {
                        return control_.addFolder(param(request, "room"), param(request, "name"),
                                                  param(request, "parent"));
                    });
                }));
    http_->Post("/folders/rename", guarded([this](const Request &request, Response &response) {
                    apply(response, [&] {
                        control_.renameFolder(param(request, "room"), param(request, "folder"),
                                              param(request, "name"));
                        return std::string("renamed");
                    });
                }));
    http_->Post("/folders/delete", guarded([this](const Request &request, Response &response) {
                    apply(response, [&] {
                        control_.deleteFolder(param(request, "room"), param(request, "folder"));
                        return std::string("deleted");
                    });
                }));
    http_->Post("/documents/add", guarded([this](const Request &request, Response &response) {
                    apply(response, [&] {
                        if (nameTaken(param(request, "room"), param(request, "folder"),
                                      param(request, "name"))) {
                            throw std::runtime_error("a document of that name is already there");
                        }
                        const auto id = content_.seedDocument(
                            param(request, "room"), param(request, "folder"),
                            param(request, "name"), QByteArray::fromStdString(request.body));
                        if (!id) {
                            throw std::runtime_error("the document could not be made");
                        }
                        return *id;
                    });
                }));
    http_->Post("/documents/rename", guarded([this](const Request &request, Response &response) {
                    apply(response, [&] {
                        control_.renameDocument(param(request, "room"), param(request, "document"),
                                                param(request, "name"));
                        return std::string("renamed");
                    });
                }));
    http_->Post("/documents/delete", guarded([this](const Request &request, Response &response) {
                    apply(response, [&] {
                        control_.deleteDocument(param(request, "room"), param(request, "document"));
                        return std::string("deleted");
                    });
                }));
    http_->Post("/documents/modify", guarded([this](const Request &request, Response &response) {
                    apply(response, [&] {
                        const auto revision = content_.seedRevision(
                            param(request, "room"), param(request, "document"),
                            QByteArray::fromStdString(request.body));
                        if (!revision) {
                            throw std::runtime_error("no such document, or its content could not "
                                                     "be stored");
                        }
                        return "revision " + *revision;
                    });
                }));
    http_->Post("/documents/move", guarded([this](const Request &request, Response &response) {
                    apply(response, [&] {
                        control_.moveDocument(param(request, "room"), param(request, "document"),
                                              destinationRoom(request),
                                              param(request, "to_folder"));
                        return std::string("moved");
                    });
                }));
    http_->Post("/folders/move", guarded([this](const Request &request, Response &response) {
                    apply(response, [&] {
                        control_.moveFolder(param(request, "room"), param(request, "folder"),
                                            destinationRoom(request), param(request, "to_folder"));
                        return std::string("moved");
                    });
                }));
    http_->Post("/folders/flags", guarded([this](const Request &request, Response &response) {
                    apply(response, [&] {
                        const std::string room = param(request, "room");
                        const std::string folder = param(request, "folder");
                        webservice::FolderFlags flags;
                        flags.readonly = flag(request, "readonly");
                        flags.remotelyOverquota = flag(request, "overquota");
                        flags.supportsSubfolders = flag(request, "subfolders");
                        const std::optional<bool> selected = flag(request, "selected");
                        control_.setFolderFlags(room, folder, flags);
                        if (selected) {
                            control_.selectFolder(room, folder, *selected);
                        }
                        return std::string("set");
                    });
                }));
    http_->Post("/rooms/add", guarded([this](const Request &request, Response &response) {
                    apply(response, [&] {
                        return control_.addRoom(number(request, "user"), param(request, "name"));
                    });
                }));
    http_->Post("/rooms/rename", guarded([this](const Request &request, Response &response) {
                    apply(response, [&] {
                        control_.renameRoom(param(request, "room"), param(request, "name"));
                        return std::string("renamed");
                    });
                }));
    http_->Post("/rooms/remove", guarded([this](const Request &request, Response &response) {
                    apply(response, [&] {
                        control_.removeRoom(param(request, "room"));
                        return std::string("removed");
                    });
                }));
    http_->Post("/rooms/flags", guarded([this](const Request &request, Response &response) {
                    apply(response, [&] {
                        webservice::RoomFlags flags;
                        flags.readonly = flag(request, "readonly");
                        flags.externalServiceSynchronizing = flag(request, "service_syncing");
                        flags.remotelyOverquota = flag(request, "overquota");
                        flags.supportsSubfolders = flag(request, "subfolders");
                        control_.setRoomFlags(param(request, "room"), flags);
                        return std::string("set");
                    });
                }));
    http_->Post("/accounts/quota", guarded([this](const Request &request, Response &response) {
                    apply(response, [&] {
                        control_.setQuota(number(request, "user"), bigNumber(request, "used"),
                                          bigNumber(request, "allowed"));
                        return std::string("set");
                    });
                }));
    http_->Post("/faults/add", guarded([this](const Request &request, Response &response) {
                    apply(response, [&] {
                        const std::string route = param(request, "route");
                        if (!knownRoute(route)) {
                            throw std::runtime_error("the route \"" + route +
                                                     "\" is unknown: name one of those that "
                                                     "/requests lists in brackets");
                        }
                        webservice::Fault fault = faultOf(request);
                        if (request.has_param("times")) {
                            fault.forTimes(number(request, "times"));
                        }
                        control_.inject(route, fault);
                        return std::string("injected");
                    });
                }));
    http_->Post("/faults/clear", guarded([this](const Request &, Response &response) {
                    control_.clearFaults();
                    ContentFaults &faults = content_.faults();
                    faults.pseudoDownloads = false;
                    if (s3Faults_) {
                        s3Faults_->clear();
                    }
                    faults.missingParts = 0;
                    response.set_content("cleared\n", "text/plain");
                }));
    http_->Post("/faults/content", guarded([this](const Request &request, Response &response) {
                    ContentFaults &faults = content_.faults();
                    if (request.has_param("pseudo_downloads")) {
                        faults.pseudoDownloads = param(request, "pseudo_downloads") == "1";
                    }
                    const int refusals = request.has_param("refuse_filename")
                                             ? std::atoi(param(request, "refuse_filename").c_str())
                                             : 0;
                    if (refusals > 0 && s3Faults_) {
                        s3Faults_->inject(S3FaultFront::Upload,
                                          S3FaultFront::filenameRefusal().forTimes(refusals));
                    }
                    if (request.has_param("missing_parts")) {
                        faults.missingParts = std::atoi(param(request, "missing_parts").c_str());
                    }
                    response.set_content("set\n", "text/plain");
                }));
}

std::string AdminServer::tree() const
{
    std::ostringstream out;
    webservice::ServiceModel &model = service_.model();
    const auto guard = model.lock();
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
    for (const webservice::RecordedRequest &record : control_.requests(route)) {
        out << record.status << " " << record.request.method << " " << record.request.target << " ["
            << record.route << (record.fault.empty() ? "" : ", fault " + record.fault) << "]\n";
    }
    return out.str();
}
