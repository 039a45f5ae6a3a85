// Lists an account of 20,000 documents in 200 folders in full against the
// web-service double on loopback, the way the full listing does: the room
// list, each room's folder tree, then every folder's documents in pages of
// 20. Prints requests per second and the time of one whole listing, beside
// libcurl in this process making the same requests (as the double recorded
// them) on one handle, each answer parsed and its documents kept as the
// listing does.
#include "bench/ApiBenchClient.h"
#include "core/model/AccountContent.h"
#include "core/model/File.h"
#include "core/model/Folder.h"
#include "core/model/Room.h"
#include "core/xml/VXMLDocument.h"
#include "net/api/AnswerParser.h"
#include "tools/peers/ServicePeers.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <tinyxml.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int FolderCount = 200;
constexpr int DocumentsPerFolder = 100;
constexpr int PageSize = 20;

// The documents of a page's answer, added to the folder: what the listing
// does with every answer it gets. Returns how many there were.
int addDocuments(const QByteArray &body, const QString &roomId, const FolderPtr &folder,
                 Logger *logger)
{
    VXMLDocument document;
    if (!document.load(body))
        throw std::runtime_error("an answer was no XML");
    const TiXmlElement *content = document.root()->FirstChildElement("content");
    int count = 0;
    AnswerParser parser(logger);
    for (const TiXmlElement *element = content ? content->FirstChildElement("document") : nullptr;
         element; element = element->NextSiblingElement("document")) {
        ++count;
        FilePtr file;
        if (!parser.parseDocumentWithRevision(element, roomId, file).isOk())
            throw std::runtime_error("a document did not parse");
        folder->addFile(file);
    }
    return count;
}

// The double with one account of FolderCount folders of DocumentsPerFolder
// documents each, and a signed-in client of it.
class ListingPeer
{
public:
    ListingPeer()
    {
        if (!peers.isRunning())
            throw std::runtime_error(peers.error().toStdString());
        webservice::WebServiceControl &control = peers.control();
        const std::string roomId =
            control.addRoom(ApiBenchClient::addAccount(control), "Bench", "files");
        for (int f = 0; f < FolderCount; ++f) {
            const std::string folderId = control.addFolder(roomId, "folder " + std::to_string(f));
            for (int d = 0; d < DocumentsPerFolder; ++d) {
                control.addDocument(roomId, folderId, "document " + std::to_string(d) + ".txt",
                                    "content " + std::to_string(f * DocumentsPerFolder + d));
            }
        }
        client = std::make_unique<ApiBenchClient>(peers.host());
    }

    // One page of a folder's documents, added to the folder; false when the
    // folder has no further page.
    bool listPage(const RoomPtr &room, const FolderPtr &folder, int page, qint64 &requests)
    {
        const QString path =
            folder->isRoot()
                ? QStringLiteral("api/rooms/%1").arg(room->id())
                : QStringLiteral("api/rooms/%1/folders/%2").arg(room->id(), folder->id());
        ++requests;
        const QByteArray body =
            client->get(path, {{QStringLiteral("page"), QString::number(page)},
                               {QStringLiteral("count"), QString::number(PageSize)}});
        return addDocuments(body, room->id(), folder, client->logger.get()) == PageSize;
    }

    ServicePeers peers{ServicePeers::Options{.withS3 = false}};
    std::unique_ptr<ApiBenchClient> client;
};

void listAll(ListingPeer &peer, qint64 &requests, qint64 &documents)
{
    AccountContent *rooms = nullptr;
    ++requests;
    if (!peer.client->connection->getRooms(rooms).isOk())
        throw std::runtime_error("the room list failed");
    std::unique_ptr<AccountContent> content(rooms);
    for (const RoomPtr &room : content->rooms()) {
        ++requests;
        if (!peer.client->connection->getFolders(room).isOk())
            throw std::runtime_error("a folder tree failed");
        QList<FolderPtr> folders{room->rootFolder()};
        for (int i = 0; i < folders.size(); ++i) {
            folders += folders[i]->subFolders();
            for (int page = 1; peer.listPage(room, folders[i], page, requests); ++page) {
            }
            documents += folders[i]->files().size();
        }
    }
}

ListingPeer &listingPeer()
{
    static ListingPeer peer;
    return peer;
}

void BM_FullListing(benchmark::State &state)
{
    ListingPeer &peer = listingPeer();
    qint64 requests = 0;
    qint64 documents = 0;
    for (auto _ : state)
        listAll(peer, requests, documents);
    state.counters["requests_per_second"] =
        benchmark::Counter(double(requests), benchmark::Counter::kIsRate);
    state.counters["requests_per_listing"] = double(requests) / double(state.iterations());
    state.counters["documents_per_listing"] = double(documents) / double(state.iterations());
}
BENCHMARK(BM_FullListing)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);

size_t keepBody(char *data, size_t size, size_t count, void *body)
{
    static_cast<std::string *>(body)->append(data, size * count);
    return size * count;
}

// The requests of one listing, as the double received them.
std::vector<webservice::ServiceRequest> recordedListing(ListingPeer &peer)
{
    peer.peers.control().clearRequests();
    qint64 requests = 0;
    qint64 documents = 0;
    listAll(peer, requests, documents);
    std::vector<webservice::ServiceRequest> listing;
    for (const webservice::RecordedRequest &recorded : peer.peers.control().requests())
        listing.push_back(recorded.request);
    peer.peers.control().clearRequests();
    return listing;
}

void BM_FullListingLibcurl(benchmark::State &state)
{
    ListingPeer &peer = listingPeer();
    static const std::vector<webservice::ServiceRequest> listing = recordedListing(peer);
    const std::string base = "https://" + peer.peers.host().toStdString();
    const std::string caBundle = peer.client->paths.caBundlePath().toStdString();
    std::vector<std::string> urls;
    std::vector<curl_slist *> headerLists;
    for (const webservice::ServiceRequest &request : listing) {
        if (request.method != "GET") {
            state.SkipWithError("the listing made a request that is not a GET");
            return;
        }
        urls.push_back(base + request.target);
        curl_slist *headers = nullptr;
        for (const auto &[name, value] : request.headers) {
            // libcurl makes these of its own, as it does for the program.
            if (name == "Host" || name == "Accept" || name == "Content-Length")
                continue;
            headers = curl_slist_append(headers, (name + ": " + value).c_str());
        }
        headerLists.push_back(headers);
    }
    CURL *handle = curl_easy_init();
    std::string body;
    qint64 requests = 0;
    const QString roomId = QStringLiteral("room");
    for (auto _ : state) {
        // Every answer parsed and its documents kept, as the listing does,
        // so that the two differ by their HTTP clients alone.
        const FolderPtr folder = Folder::create();
        for (size_t i = 0; i < urls.size(); ++i) {
            body.clear();
            curl_easy_setopt(handle, CURLOPT_URL, urls[i].c_str());
            curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
            curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headerLists[i]);
            curl_easy_setopt(handle, CURLOPT_CAINFO, caBundle.c_str());
            curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, keepBody);
            curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
            long code = 0;
            if (curl_easy_perform(handle) != CURLE_OK ||
                curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK ||
                code != 200) {
                state.SkipWithError("a request failed");
                break;
            }
            ++requests;
            addDocuments(QByteArray::fromStdString(body), roomId, folder,
                         peer.client->logger.get());
        }
    }
    curl_easy_cleanup(handle);
    for (curl_slist *headers : headerLists)
        curl_slist_free_all(headers);
    state.counters["requests_per_second"] =
        benchmark::Counter(double(requests), benchmark::Counter::kIsRate);
    state.counters["requests_per_listing"] = double(urls.size());
}
BENCHMARK(BM_FullListingLibcurl)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);

} // namespace

int main(int argc, char **argv)
{
    return runApiBenchmarks(argc, argv);
}
