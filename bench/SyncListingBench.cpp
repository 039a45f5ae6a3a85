// The account lister against the web-service double on loopback: a full
// listing of 20,000 documents in 200 folders, and a partial listing of 100
// events over that content, each beside the same requests made by a plain
// loop of the program's HTTP client. Prints time, requests per second and
// requests per listing for all four. Then the pass after one change on the
// server, the lister's requests alone and the whole pass's: the engine's
// room check finds the change and its pass lists, applies and records it
// ("requests_per_pass", "room_lists_per_pass": every request the double
// took from the room check to the end of the pass).
#include "bench/ApiBenchClient.h"
#include "bench/SyncBenchSupport.h"
#include "core/model/AccountContent.h"
#include "core/model/Folder.h"
#include "core/model/Room.h"
#include "sync/listing/AccountLister.h"
#include "tools/peers/ServicePeers.h"
#include "tools/webservice/control/WebServiceControl.h"
#include "tools/webservice/server/WebServiceServer.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

constexpr int FolderCount = 200;
constexpr int DocumentsPerFolder = 100;
constexpr int EventCount = 100;

// The double with one room of FolderCount folders of DocumentsPerFolder
// documents, a signed-in room client and a bare HTTP client with its session.
class Peer
{
public:
    Peer()
    {
        if (!peers.isRunning())
            throw std::runtime_error(peers.error().toStdString());
        server = &peers.server();
        control = &peers.control();
        roomId = control->addRoom(ApiBenchClient::addAccount(*control), "Bench", "files");
        for (int f = 0; f < FolderCount; ++f) {
            const std::string folderId = control->addFolder(roomId, "folder " + std::to_string(f));
            for (int d = 0; d < DocumentsPerFolder; ++d)
                documents.push_back(control->addDocument(
                    roomId, folderId, "document " + std::to_string(d) + ".txt", std::to_string(d)));
        }
        client = std::make_unique<ApiBenchClient>(peers.host());
    }

    QByteArray get(const QString &path, const QMap<QString, QString> &fields)
    {
        return client->get(path, fields);
    }

    qint64 served() const { return qint64(control->requests().size()); }

    // A hundred renames, each one event of the room.
    void makeEvents(int round)
    {
        for (int i = 0; i < EventCount; ++i)
            control->renameDocument(roomId, documents[size_t(i)],
                                    "renamed " + std::to_string(round) + " " + std::to_string(i));
    }

    ServicePeers peers{ServicePeers::Options{.withS3 = false}};
    webservice::WebServiceServer *server = nullptr;
    webservice::WebServiceControl *control = nullptr;
    std::string roomId;
    std::vector<std::string> documents;
    std::unique_ptr<ApiBenchClient> client;
};

Peer &peer()
{
    static Peer instance;
    return instance;
}

const QMap<QString, QString> pageFields(int page)
{
    return {{QStringLiteral("page"), QString::number(page)},
            {QStringLiteral("count"), QStringLiteral("20")}};
}

// The full listing's requests without the lister: room list, folder tree,
// then every folder's pages up to the empty one.
void plainFullListing(Peer &p)
{
    const QString room = QString::fromStdString(p.roomId);
    p.get(QStringLiteral("api/rooms"), {});
    p.get(QStringLiteral("api/rooms/%1").arg(room), pageFields(1));
    QList<QString> folders{QString()};
    {
        const auto guard = p.server->model().lock();
        for (const auto &folder : p.server->model().room(p.roomId)->tree.folders())
            folders.append(QString::fromStdString(folder.id));
    }
    for (const QString &folder : folders) {
        const QString path = folder.isEmpty()
                                 ? QStringLiteral("api/rooms/%1").arg(room)
                                 : QStringLiteral("api/rooms/%1/folders/%2").arg(room, folder);
        for (int page = 1;; ++page) {
            if (p.get(path, pageFields(page)).count("<document>") < 20)
                break;
        }
    }
}

void report(benchmark::State &state, qint64 requests)
{
    state.counters["requests_per_second"] =
        benchmark::Counter(double(requests), benchmark::Counter::kIsRate);
    state.counters["requests_per_listing"] = double(requests) / double(state.iterations());
}

void BM_FullListing_PlainLoop(benchmark::State &state)
{
    Peer &p = peer();
    const qint64 before = p.served();
    for (auto _ : state)
        plainFullListing(p);
    report(state, p.served() - before);
}

void BM_FullListing_AccountLister(benchmark::State &state)
{
    Peer &p = peer();
    const qint64 before = p.served();
    for (auto _ : state) {
        AccountLister lister(p.client->connection.get());
        std::unique_ptr<AccountContent> content;
        if (!lister.fullListing(content).isOk())
            throw std::runtime_error("the full listing failed");
    }
    report(state, p.served() - before);
}

// The partial listing's requests without the lister: room list, the room's
// event pages, the second room list and the changed room's folder tree.
void plainPartialListing(Peer &p, qint64 from)
{
    const QString room = QString::fromStdString(p.roomId);
    p.get(QStringLiteral("api/rooms"), {});
    for (;;) {
        const QByteArray page =
            p.get(QStringLiteral("api/rooms/%1/events/from/%2").arg(room).arg(from),
                  {{QStringLiteral("count"), QStringLiteral("20")}});
        if (page.count("<rename>") < 20)
            break;
        from += 20;
    }
    p.get(QStringLiteral("api/rooms"), {});
    p.get(QStringLiteral("api/rooms/%1").arg(room), pageFields(1));
}

qint64 roomRevision(Peer &p)
{
    return p.control->roomRevision(p.roomId);
}

void BM_PartialListing_PlainLoop(benchmark::State &state)
{
    Peer &p = peer();
    qint64 requests = 0;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const qint64 from = roomRevision(p);
        p.makeEvents(++round);
        const qint64 before = p.served();
        state.ResumeTiming();
        plainPartialListing(p, from);
        requests += p.served() - before;
    }
    report(state, requests);
}

void BM_PartialListing_AccountLister(benchmark::State &state)
{
    Peer &p = peer();
    qint64 requests = 0;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        AccountLister lister(p.client->connection.get());
        std::unique_ptr<AccountContent> content;
        if (!lister.fullListing(content).isOk())
            throw std::runtime_error("the full listing failed");
        p.makeEvents(++round);
        const qint64 before = p.served();
        state.ResumeTiming();
        if (!lister.doPartialListing(content).isOk() || !content)
            throw std::runtime_error("the partial listing failed");
        requests += p.served() - before;
    }
    report(state, requests);
}

// Pass after pass, one server change each: the listing of every pass goes
// by events, never again through the whole account. Reports the requests of
// the costliest pass and of the average one.
void BM_PassAfterOneChange_AccountLister(benchmark::State &state)
{
    Peer &p = peer();
    AccountLister lister(p.client->connection.get());
    std::unique_ptr<AccountContent> content;
    if (!lister.fullListing(content).isOk())
        throw std::runtime_error("the full listing failed");
    qint64 requests = 0;
    qint64 most = 0;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ++round;
        p.control->renameDocument(p.roomId, p.documents[size_t(round)],
                                  "changed " + std::to_string(round));
        const qint64 before = p.served();
        state.ResumeTiming();
        if (!lister.doPartialListing(content).isOk() || !content)
            throw std::runtime_error("the partial listing failed");
        const qint64 made = p.served() - before;
        requests += made;
        most = std::max(most, made);
    }
    report(state, requests);
    state.counters["most_requests_in_a_pass"] = double(most);
}

// The whole pass after one change, as the engine makes it: the room check
// of the tick sees the room's new revision and the pass of the same tick
// lists the events, renames the file on disk and records it. An account of
// 100 small files in 10 folders; each round renames one of them on the
// server. Reports every request of the pass and the room lists among them.
void BM_PassAfterOneChange_Engine(benchmark::State &state)
{
    constexpr int Folders = 10;
    constexpr int FilesPerFolder = 10;
    BenchAccount account;
    if (!account.isReady())
        throw std::runtime_error("the harness did not start");
    std::vector<std::string> documents;
    for (int f = 0; f < Folders; ++f) {
        const QString folder = QStringLiteral("Files/folder %1").arg(f);
        account.remote().mkdir(folder);
        const auto place = account.remote().find(folder);
        for (int d = 0; d < FilesPerFolder; ++d) {
            const auto id = account.content().seedDocument(place.roomId, place.folderId,
                                                           "document " + std::to_string(d) + ".txt",
                                                           smallContent(f * FilesPerFolder + d));
            if (!id)
                throw std::runtime_error("a document could not be seeded");
            documents.push_back(*id);
        }
    }
    account.startEngine();
    account.tick();
    if (account.engine().firstPassPending() || !account.localEqualsServer())
        throw std::runtime_error("the first pass did not finish");
    qint64 requests = 0;
    qint64 roomLists = 0;
    qint64 most = 0;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ++round;
        account.control().renameDocument(account.filesRoomId(), documents[size_t(round)],
                                         "changed " + std::to_string(round) + ".txt");
        account.control().clearRequests();
        account.timers().roomCheckIn.storeRelease(0);
        state.ResumeTiming();
        account.tick();
        state.PauseTiming();
        if (!sidesAgree(state, account))
            break;
        const qint64 made = qint64(account.control().requests().size());
        requests += made;
        roomLists += account.requestCount("rooms.list");
        most = std::max(most, made);
        state.ResumeTiming();
    }
    state.counters["requests_per_pass"] = double(requests) / double(state.iterations());
    state.counters["room_lists_per_pass"] = double(roomLists) / double(state.iterations());
    state.counters["most_requests_in_a_pass"] = double(most);
}

BENCHMARK(BM_FullListing_PlainLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FullListing_AccountLister)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_PartialListing_PlainLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_PartialListing_AccountLister)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
BENCHMARK(BM_PassAfterOneChange_AccountLister)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(6);
BENCHMARK(BM_PassAfterOneChange_Engine)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(6);

} // namespace

int main(int argc, char **argv)
{
    // The engine writes its settings and content file under the home
    // folder: the sync benchmarks' main gives the process one of its own.
    return runSyncBenchmarks(argc, argv);
}
