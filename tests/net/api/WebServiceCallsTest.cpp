/*
 * Each test starts from a WebServicePeer, which runs the web-service double, hands out a signed-in
 * ClockedConnection, and gets one room added by the fixture. Tests seed state through
 * peer.control, call the client, and compare the results with what control reads back or with the
 * requests recorded under a route name such as "rooms.list". Faults are armed per route with
 * inject before the call. Account calls and the service list also go through a separate
 * MasterConnection. The now field of ClockedConnection lets the session-check test move time
 * forward without waiting.
 */
#include "core/model/AccountContent.h"
#include "core/model/File.h"
#include "core/model/Folder.h"
#include "core/model/Room.h"
#include "net/api/MasterConnection.h"
#include "net/api/ServiceInfo.h"
#include "tests/net/WebServicePeer.h"

#include <gtest/gtest.h>

// Every call of the two web clients against the web-service double over
// HTTPS: the success paths change or read the double's state, and its
// refusals and injected faults come back as the code tables say.

namespace {

using webservice::Fault;

// Turns the double's std::string ids into the QString the client calls take.
QString q(const std::string &text)
{
    return QString::fromStdString(text);
}

class WebServiceCallsTest : public ::testing::Test
{
protected:
    WebServiceCallsTest()
        : connection(peer.signedInConnection())
    {
        // Every test therefore has at least the room roomId, listed under "Photos" with service
        // "flickr".
        roomId = peer.control->addRoom(peer.userId, "Photos", "flickr");
    }

    // The room as a fresh folder-tree call of the client lists it.
    RoomPtr listedRoom()
    {
        // getFolders fills the given Room by its id. EXPECT is used because a gtest ASSERT cannot
        // appear in a function that returns a value.
        RoomPtr room = Room::create();
        room->setId(q(roomId));
        EXPECT_TRUE(connection->getFolders(room).isOk());
        return room;
    }

    // Returns what the double recorded for one route name, in the order the requests arrived.
    std::vector<webservice::RecordedRequest> requests(const char *route) const
    {
        return peer.control->requests(route);
    }

    // peer must stay declared before connection: members are built in declaration order, and the
    // constructor makes connection from peer.
    WebServicePeer peer;
    std::unique_ptr<ClockedConnection> connection;
    std::string roomId;
};

TEST_F(WebServiceCallsTest, EveryRequestNamesTheLinuxClient)
{
    AccountContent *content = nullptr;
    ASSERT_TRUE(connection->getRooms(content).isOk());
    // getRooms hands the new AccountContent to the caller, who must delete it.
    delete content;
    const auto recorded = requests("rooms.list");
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].request.header("X-VeltraneClient-OS"), "Linux");
    EXPECT_EQ(recorded[0].request.header("X-UserID"), std::to_string(peer.userId));
    // The sessions.create request comes from the fixture's sign-in, so it also carries the header.
    EXPECT_EQ(requests("sessions.create")[0].request.header("X-VeltraneClient-OS"), "Linux");
}

TEST_F(WebServiceCallsTest, RoomListCarriesRoomsFlagsAndQuota)
{
    // 2147483648 is one past the largest 32-bit int, so the check below holds only if the allowed
    // quota keeps 64 bits.
    peer.control->setQuota(peer.userId, 1048576, 2147483648LL);
    const std::string second = peer.control->addRoom(peer.userId, "Notes", "evernote");
    webservice::RoomFlags flags;
    flags.readonly = true;
    flags.supportsSubfolders = true;
    peer.control->setRoomFlags(second, flags);
    AccountContent *read = nullptr;
    ASSERT_TRUE(connection->getRooms(read).isOk());
    std::unique_ptr<AccountContent> content(read);
    EXPECT_EQ(content->quotaTransferred(), 1048576);
    EXPECT_EQ(content->quotaAllowed(), 2147483648LL);
    ASSERT_EQ(content->rooms().size(), 2);
    const RoomPtr photos = content->findRoom(q(roomId));
    ASSERT_TRUE(photos);
    EXPECT_EQ(photos->name(), QStringLiteral("Photos"));
    EXPECT_EQ(photos->service(), QStringLiteral("flickr"));
    EXPECT_EQ(photos->revision(), peer.control->roomRevision(roomId));
    // A room with default flags shows only Writable on its root folder. The readonly room with
    // subfolders shows SupportsSubfolders without Writable.
    EXPECT_EQ(photos->rootFolder()->flags(), FolderFlags::Writable);
    EXPECT_EQ(content->findRoom(q(second))->rootFolder()->flags(), FolderFlags::SupportsSubfolders);
}

TEST_F(WebServiceCallsTest, FolderTreeOfASeededRoom)
{
    // B is created inside A and the document inside B, so only A sits at the room's root and the
    // root lists one subfolder.
    const std::string a = peer.control->addFolder(roomId, "A");
    const std::string b = peer.control->addFolder(roomId, "B", a);
    peer.control->addDocument(roomId, b, "x.txt", "x");
    const RoomPtr room = listedRoom();
    ASSERT_EQ(room->rootFolder()->subFolders().size(), 1);
    const FolderPtr folderA = room->rootFolder()->subFolders().first();
    EXPECT_EQ(folderA->id(), q(a));
    ASSERT_EQ(folderA->subFolders().size(), 1);
    EXPECT_EQ(folderA->subFolders().first()->name(), QStringLiteral("B"));
    EXPECT_EQ(room->revision(), peer.control->roomRevision(roomId));
}

TEST_F(WebServiceCallsTest, FolderCallsChangeTheServiceTree)
{
    FolderPtr top;
    // In these calls the parent type goes with the parent id: 2 when the parent is the room itself
    // and 1 when it is a folder.
    ASSERT_TRUE(connection->addFolder(QStringLiteral("Top"), q(roomId), q(roomId), 2, top).isOk());
    ASSERT_TRUE(top);
    FolderPtr inner;
    ASSERT_TRUE(
        connection->addFolder(QStringLiteral("Inner"), q(roomId), top->id(), 1, inner).isOk());
    EXPECT_EQ(inner->parentId(), top->id());
    EXPECT_EQ(inner->parentType(), 1);
    FolderPtr other;
    ASSERT_TRUE(
        connection->addFolder(QStringLiteral("Other"), q(roomId), q(roomId), 2, other).isOk());

    FolderPtr renamed;
    ASSERT_TRUE(connection->renameFolder(q(roomId), inner->id(), QStringLiteral("Renamed"), renamed)
                    .isOk());
    EXPECT_EQ(renamed->name(), QStringLiteral("Renamed"));
    FolderPtr moved;
    // Inner is moved under Other before Top is deleted, so deleting Top does not take it along.
    // What is left is Other holding Renamed.
    ASSERT_TRUE(connection->moveFolder(inner->id(), q(roomId), other->id(), 1, moved).isOk());
    EXPECT_EQ(moved->parentId(), other->id());
    ASSERT_TRUE(connection->deleteFolder(q(roomId), top->id()).isOk());

    const RoomPtr room = listedRoom();
    ASSERT_EQ(room->rootFolder()->subFolders().size(), 1);
    const FolderPtr left = room->rootFolder()->subFolders().first();
    EXPECT_EQ(left->name(), QStringLiteral("Other"));
    ASSERT_EQ(left->subFolders().size(), 1);
    EXPECT_EQ(left->subFolders().first()->name(), QStringLiteral("Renamed"));

    // Moved back to the top level of the room.
    ASSERT_TRUE(connection->moveFolder(inner->id(), q(roomId), q(roomId), 2, moved).isOk());
    // With Inner back at the top, the root holds Other and Renamed, which makes 2.
    EXPECT_EQ(listedRoom()->rootFolder()->subFolders().size(), 2);
}

// Refusals map by code: InvalidName to 7, NotEnoughSpace to 6, RemoteQuotaExceeded to 12, and an
// unknown code to 17. Plain statuses follow the HTTP table, 503 to 4 and 404 to 9. Each refused
// create must leave the output folder null.
TEST_F(WebServiceCallsTest, RefusedFolderCallsMapTheirCodes)
{
    const struct
    {
        Fault fault;
        int status;
    } cases[] = {
        {Fault::refusal("InvalidName"), 7},
        {Fault::refusal("NotEnoughSpace"), 6},
        {Fault::refusal("RemoteQuotaExceeded"), 12},
        {Fault::refusal("Unheard"), 17},
        {Fault::withStatus(503), 4},
        {Fault::withStatus(404), 9},
    };
    for (const auto &c : cases) {
        peer.control->inject("folders.create", c.fault);
        FolderPtr folder;
        EXPECT_EQ(
            connection->addFolder(QStringLiteral("x"), q(roomId), q(roomId), 2, folder).code(),
            c.status);
        EXPECT_FALSE(folder);
    }
    FolderPtr unknown;
    // Renaming a folder id the double does not know gives NotFound.
    EXPECT_EQ(
        connection->renameFolder(q(roomId), QStringLiteral("999999"), QStringLiteral("n"), unknown)
            .code(),
        VStatus::NotFound);
    // An empty root shows that none of the refused creates left a folder behind.
    EXPECT_TRUE(listedRoom()->rootFolder()->subFolders().isEmpty());
}

TEST_F(WebServiceCallsTest, DocumentCallsChangeTheServiceTree)
{
    const std::string folder = peer.control->addFolder(roomId, "F");
    // An empty parent id puts the document at the room's root.
    const std::string doc = peer.control->addDocument(roomId, "", "a.txt", "abc");
    // updateFile is given the id of the document's current revision.
    const std::int64_t revisionId = peer.control->document(roomId, doc).current().id;

    FilePtr file = File::create();
    ASSERT_TRUE(connection->updateFile(file, revisionId, q(doc), q(roomId), QStringLiteral("b.txt"))
                    .isOk());
    EXPECT_EQ(file->filename(), QStringLiteral("b.txt"));
    // The file is filled from the answer: the new name, and the size 3 of the three-byte content.
    EXPECT_EQ(file->size(), 3);
    EXPECT_EQ(file->checksum().toHex(), QByteArray("a9993e364706816aba3e25717850c26c9cd0d89d"));
    EXPECT_EQ(peer.control->document(roomId, doc).name(), "b.txt");

    FilePtr moved;
    ASSERT_TRUE(connection->moveFile(q(doc), q(roomId), q(folder), 1, moved).isOk());
    EXPECT_EQ(moved->parentId(), q(folder));
    EXPECT_EQ(peer.control->document(roomId, doc).parentId, folder);

    FilePtr copy;
    // Copying to the room root with type 2 makes a new document that carries the current name
    // b.txt.
    ASSERT_TRUE(connection->copyFile(q(doc), q(roomId), q(roomId), 2, copy).isOk());
    ASSERT_TRUE(copy);
    EXPECT_NE(copy->documentId(), q(doc));
    EXPECT_EQ(copy->parentType(), 2);
    EXPECT_EQ(peer.control->document(roomId, copy->documentId().toStdString()).name(), "b.txt");

    ASSERT_TRUE(connection->deleteFile(q(roomId), q(doc)).isOk());
    // control->document throws std::runtime_error once the document is gone, and a second delete
    // reports NotFound.
    EXPECT_THROW(peer.control->document(roomId, doc), std::runtime_error);
    EXPECT_EQ(connection->deleteFile(q(roomId), q(doc)).code(), VStatus::NotFound);
}

TEST_F(WebServiceCallsTest, RefreshForwardingAndLog)
{
    // true adds the query item manual=1 and false adds none, as the recorded requests below show.
    // Both calls raise the double's count for the room to 2.
    ASSERT_TRUE(connection->refreshRoom(q(roomId), true).isOk());
    ASSERT_TRUE(connection->refreshRoom(q(roomId), false).isOk());
    {
        // The double's model is read under its lock, which the guard holds until the scope closes.
        const auto guard = peer.server->model().lock();
        EXPECT_EQ(peer.server->model().refreshRequests[roomId], 2);
    }
    const auto refreshes = requests("rooms.synchronize");
    ASSERT_EQ(refreshes.size(), 2u);
    ASSERT_TRUE(refreshes[0].request.queryItem("manual"));
    EXPECT_EQ(*refreshes[0].request.queryItem("manual"), "1");
    EXPECT_FALSE(refreshes[1].request.queryItem("manual"));

    const std::string doc = peer.control->addDocument(roomId, "", "a.txt", "abc");
    peer.control->setUploadToServiceStatus(roomId, doc, "uploading");
    // The check is true while the double reports "uploading" and false once it reports
    // "successfully uploaded".
    EXPECT_TRUE(connection->isUploadInProgress(q(roomId), q(doc)));
    peer.control->setUploadToServiceStatus(roomId, doc, "successfully uploaded");
    EXPECT_FALSE(connection->isUploadInProgress(q(roomId), q(doc)));

    peer.logger->log(QStringLiteral("a line for the service"), 1);
    // The logged line must reach the double's error log, stored under the signed-in user.
    ASSERT_TRUE(connection->uploadLog(102400).isOk());
    const auto guard = peer.server->model().lock();
    ASSERT_EQ(peer.server->model().errorLogs.size(), 1u);
    EXPECT_EQ(peer.server->model().errorLogs[0].first, peer.userId);
    EXPECT_NE(peer.server->model().errorLogs[0].second.find("a line for the service"),
              std::string::npos);
}

TEST_F(WebServiceCallsTest, LostSessionsAndOtherUsers)
{
    // A rooms.list answer that names another user makes getRooms return AuthLost and drops the
    // session. After that, IsTokenValid also returns AuthLost.
    peer.control->inject("rooms.list", Fault::foreignUser(peer.userId + 1));
    AccountContent *content = nullptr;
    EXPECT_EQ(connection->getRooms(content).code(), VStatus::AuthLost);
    EXPECT_FALSE(connection->hasSession());
    EXPECT_EQ(connection->IsTokenValid().code(), VStatus::AuthLost);

    auto second = peer.signedInConnection();
    // Dropping the user's sessions on the double makes the second connection's next call AuthLost,
    // and it loses its session too.
    peer.control->dropSessions(peer.userId);
    EXPECT_EQ(second->refreshRoom(q(roomId), false).code(), VStatus::AuthLost);
    EXPECT_FALSE(second->hasSession());
}

// Traced: at 599 s no check is sent, and at 600 s one is sent. At 1200 s the injected 503 gives
// ServerOverload and keeps the session. The next call at the same 1200 s asks again, so a failed
// check does not restart the 600 s wait, and it finds the session dropped. The last call has no
// session and sends nothing, so the total stays 3.
TEST_F(WebServiceCallsTest, SessionCheckAsksAtMostEvery600Seconds)
{
    const QDateTime signedIn = connection->now;
    connection->now = signedIn.addSecs(599);
    EXPECT_TRUE(connection->IsTokenValid().isOk());
    EXPECT_TRUE(requests("sessions.check").empty());
    connection->now = signedIn.addSecs(600);
    EXPECT_TRUE(connection->IsTokenValid().isOk());
    EXPECT_EQ(requests("sessions.check").size(), 1u);

    // An overloaded service keeps the session; a refused one loses it.
    peer.control->inject("sessions.check", Fault::withStatus(503));
    connection->now = signedIn.addSecs(1200);
    EXPECT_EQ(connection->IsTokenValid().code(), VStatus::ServerOverload);
    EXPECT_TRUE(connection->hasSession());
    peer.control->dropSessions(peer.userId);
    EXPECT_EQ(connection->IsTokenValid().code(), VStatus::AuthLost);
    EXPECT_FALSE(connection->hasSession());
    EXPECT_EQ(connection->IsTokenValid().code(), VStatus::AuthLost);
    EXPECT_EQ(requests("sessions.check").size(), 3u);
}

TEST_F(WebServiceCallsTest, ServicesFromBothClients)
{
    webservice::ExternalService service;
    service.code = "flickr";
    service.name = "Flickr";
    service.url = "https://flickr.example/";
    service.iconUrl = "https://icons.example/flickr.ico";
    service.extensions = {"jpg", "png"};
    service.uploadTo = true;
    peer.control->addService(service);

    QList<QSharedPointer<ServiceInfo>> services;
    ASSERT_TRUE(connection->getServices(services).isOk());
    // The MasterConnection is built from the peer's paths, logger and settings, apart from the
    // signed-in connection.
    MasterConnection master(&peer.paths, peer.logger.get(), peer.conf.get());
    ASSERT_TRUE(master.doListServices().isOk());
    // Both lists must describe the single service the same way: code, extensions, the uploadTo
    // flag and the icon URL.
    for (const auto &list : {services, master.services()}) {
        ASSERT_EQ(list.size(), 1);
        EXPECT_EQ(list[0]->code, QStringLiteral("flickr"));
        EXPECT_EQ(list[0]->extensions, QStringList({QStringLiteral("jpg"), QStringLiteral("png")}));
        EXPECT_TRUE(list[0]->uploadTo);
        EXPECT_EQ(list[0]->iconUrl, QUrl(QStringLiteral("https://icons.example/flickr.ico")));
    }
}

TEST_F(WebServiceCallsTest, AccountCallsAgainstTheService)
{
    MasterConnection master(&peer.paths, peer.logger.get(), peer.conf.get());
    // A wrong password gives WrongCredentials. The right one sets the user id, SSL and the display
    // name from the double's account.
    EXPECT_EQ(
        master.login(QString::fromUtf8(WebServicePeer::email), QStringLiteral("wrong")).code(),
        VStatus::WrongCredentials);
    ASSERT_TRUE(master
                    .login(QString::fromUtf8(WebServicePeer::email),
                           QString::fromUtf8(WebServicePeer::password))
                    .isOk());
    EXPECT_EQ(master.userId(), peer.userId);
    EXPECT_TRUE(master.isSsl());
    EXPECT_EQ(master.displayName(), QStringLiteral("Ada Lovelace"));

    QUrl url;
    ASSERT_TRUE(master.getMainWebUrl(url).isOk());
    EXPECT_TRUE(url.toString().contains(QStringLiteral("/corvane/website/sign_in/")));
    // An answer naming another user gives AuthLost and clears the credential, and the user id
    // falls back to 0.
    peer.control->inject("website_authentications.create", Fault::foreignUser(peer.userId + 5));
    EXPECT_EQ(master.getMainWebUrl(url).code(), VStatus::AuthLost);
    EXPECT_TRUE(master.credential().isEmpty());
    EXPECT_EQ(master.userId(), 0);

    EXPECT_TRUE(master.requestPasswordReminder(QString::fromUtf8(WebServicePeer::email)).isOk());
    // An email the double has no account for gives IncorrectInformation.
    EXPECT_EQ(master.requestPasswordReminder(QStringLiteral("nobody@example.com")).code(),
              VStatus::IncorrectInformation);

    RegisterOptions options;
    options.firstName = QStringLiteral("Grace");
    options.lastName = QStringLiteral("Hopper");
    options.email = QStringLiteral("grace@example.com");
    options.password = QStringLiteral("cobol-74");
    options.countryCode = QStringLiteral("US");
    // A successful sign-up switches master to the new user, and the same email a second time gives
    // EmailTaken.
    ASSERT_TRUE(master.register_(options).isOk());
    EXPECT_NE(master.userId(), peer.userId);
    EXPECT_EQ(master.displayName(), QStringLiteral("Grace Hopper"));
    EXPECT_EQ(master.register_(options).code(), VStatus::EmailTaken);

    options.email = QStringLiteral("linus@example.com");
    // Traced refusals: a short password gives IncorrectInformation, coupon OLD added with true
    // gives CouponExpired, a coupon never added gives CouponInvalid, and closed registration gives
    // RegistrationRefused.
    options.password = QStringLiteral("short");
    EXPECT_EQ(master.register_(options).code(), VStatus::IncorrectInformation);
    options.password = QStringLiteral("long enough");
    peer.control->addCoupon("OLD", true);
    options.coupon = QStringLiteral("OLD");
    EXPECT_EQ(master.register_(options).code(), VStatus::CouponExpired);
    options.coupon = QStringLiteral("NEVER-ISSUED");
    EXPECT_EQ(master.register_(options).code(), VStatus::CouponInvalid);
    options.coupon.clear();
    peer.control->setRegistrationOpen(false);
    EXPECT_EQ(master.register_(options).code(), VStatus::RegistrationRefused);
    // None of the refusals changed the session of the last sign-up.
    EXPECT_EQ(master.displayName(), QStringLiteral("Grace Hopper"));
}

} // namespace
