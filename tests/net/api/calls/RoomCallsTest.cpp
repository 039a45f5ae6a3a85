#include "net/api/VNetworkConnection.h"

#include "core/model/AccountContent.h"
#include "core/model/Folder.h"
#include "core/model/Room.h"
#include "net/api/ServiceInfo.h"
#include "tests/net/WebApiFixture.h"

#include <gtest/gtest.h>

#include <memory>

// Services, room list, room refresh, forwarding check and folder tree, with
// answers scripted on an HTTPS server.

namespace {

using Reply = TestHttpServer::Reply;

class RoomCallsTest : public RoomClientTest
{};

TEST_F(RoomCallsTest, ServicesAreReadWithoutTheSession)
{
    peer.server.route(
        "GET", QStringLiteral("/corvane/api/services"),
        xmlReply(200,
                 "<services><service><code>flickr</code><name>Flickr</name>"
                 "<url>https://flickr.example/</url><icons><windows>https://icons.example/f.ico"
                 "</windows></icons><support><extensions>jpg  png</extensions><uploadto>true"
                 "</uploadto></support></service><service><code>notes</code><support><uploadto>"
                 "True</uploadto></support></service></services>"));
    QList<QSharedPointer<ServiceInfo>> services;
    ASSERT_TRUE(connection.getServices(services).isOk());
    ASSERT_EQ(services.size(), 2);
    EXPECT_EQ(services[0]->code, QStringLiteral("flickr"));
    EXPECT_EQ(services[0]->name, QStringLiteral("Flickr"));
    EXPECT_EQ(services[0]->url, QUrl(QStringLiteral("https://flickr.example/")));
    EXPECT_EQ(services[0]->iconUrl, QUrl(QStringLiteral("https://icons.example/f.ico")));
    EXPECT_EQ(services[0]->extensions, QStringList({QStringLiteral("jpg"), QStringLiteral("png")}));
    EXPECT_TRUE(services[0]->uploadTo);
    EXPECT_TRUE(services[1]->extensions.isEmpty());
    EXPECT_FALSE(services[1]->uploadTo);
    const auto request = peer.server.lastRequest();
    EXPECT_FALSE(request.hasHeader("Cookie"));
    EXPECT_FALSE(request.hasHeader("X-UserID"));
}

TEST_F(RoomCallsTest, FailedServiceListLeavesTheListAlone)
{
    peer.server.route("GET", QStringLiteral("/corvane/api/services"), Reply::text(503, ""));
    QList<QSharedPointer<ServiceInfo>> services{QSharedPointer<ServiceInfo>::create()};
    EXPECT_EQ(connection.getServices(services).code(), VStatus::ServerOverload);
    EXPECT_EQ(services.size(), 1);
}

TEST_F(RoomCallsTest, RoomListWithQuota)
{
    peer.server.route(
        "GET", QStringLiteral("/corvane/api/rooms"),
        xmlReply(200,
                 "<rooms><room><id>1</id><name>A</name><service>s</service><revision>5</revision>"
                 "</room><room><id>2</id><name>B</name><service>t</service></room></rooms>",
                 {{"X-Corvane-Quota-Transferred", "1048576"},
                  {"x-corvane-quota-allowed", "2147483648"}}));
    AccountContent *content = nullptr;
    ASSERT_TRUE(connection.getRooms(content).isOk());
    std::unique_ptr<AccountContent> owned(content);
    ASSERT_TRUE(content);
    EXPECT_EQ(content->quotaTransferred(), 1048576);
    EXPECT_EQ(content->quotaAllowed(), 2147483648LL);
    ASSERT_EQ(content->rooms().size(), 2);
    EXPECT_EQ(content->rooms()[0]->revision(), 5);
    EXPECT_EQ(content->rooms()[1]->name(), QStringLiteral("B"));
    EXPECT_EQ(content->findRoom(QStringLiteral("2")), content->rooms()[1]);
}

TEST_F(RoomCallsTest, RoomListShapes)
{
    const struct
    {
        QByteArray body;
        int status;
        int rooms;
    } cases[] = {
        {"<rooms/>", 0, 0},
        {"<room><id>1</id><name>A</name><service>s</service></room>", 3, 0},
        // A room without its service is left out; the others are kept.
        {"<rooms><room><id>1</id><name>A</name><service>s</service></room><room><id>2</id><name>B"
         "</name></room></rooms>",
         0, 1},
        {"<rooms><other/><room><id>1</id><name>A</name><service>s</service></room></rooms>", 0, 1},
    };
    for (const auto &c : cases) {
        peer.server.route("GET", QStringLiteral("/corvane/api/rooms"), xmlReply(200, c.body));
        AccountContent *content = nullptr;
        const VStatus status = connection.getRooms(content);
        std::unique_ptr<AccountContent> owned(content);
        EXPECT_EQ(status.code(), c.status) << c.body.constData();
        EXPECT_EQ(content != nullptr, c.status == 0) << c.body.constData();
        if (content) {
            EXPECT_EQ(content->rooms().size(), c.rooms);
            EXPECT_EQ(content->quotaTransferred(), -1);
            EXPECT_EQ(content->quotaAllowed(), -1);
        }
    }
    EXPECT_TRUE(peer.logContains(QStringLiteral("VNetworkConnection::getRooms error: no rooms in "
                                                "server result: <room>")));
}

// The list names the rooms it left out by id, the empty id for one whose id
// is missing too; each is told once for as long as it stays unreadable, and
// again when it turns unreadable anew.
TEST_F(RoomCallsTest, UnreadableRoomsAreNamedAndToldOncePerSpell)
{
    const QByteArray broken =
        "<rooms><room><id>1</id><name>A</name><service>s</service></room><room><id>2</id><name>B"
        "</name></room><room><name>C</name><service>s</service></room></rooms>";
    const QByteArray healed =
        "<rooms><room><id>1</id><name>A</name><service>s</service></room><room><id>2</id><name>B"
        "</name><service>s</service></room></rooms>";
    const auto list = [this](const QByteArray &body) {
        peer.server.route("GET", QStringLiteral("/corvane/api/rooms"), xmlReply(200, body));
        AccountContent *content = nullptr;
        EXPECT_TRUE(connection.getRooms(content).isOk()) << body.constData();
        return std::unique_ptr<AccountContent>(content);
    };
    const auto told = [this] {
        return peer.logText().count(QStringLiteral("left out a room that cannot be read"));
    };

    const std::unique_ptr<AccountContent> first = list(broken);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->rooms().size(), 1);
    EXPECT_EQ(first->unreadableRooms(), QSet<QString>({QStringLiteral("2"), QString()}));
    EXPECT_FALSE(first->isUnreadableRoom(QStringLiteral("1")));
    EXPECT_TRUE(first->isUnreadableRoom(QStringLiteral("2")));
    EXPECT_FALSE(first->isUnreadableRoom(QStringLiteral("7")))
        << "a room without an id stands for no room held";
    EXPECT_FALSE(first->isUnreadableRoom(QString()));
    EXPECT_EQ(told(), 2);
    list(broken);
    EXPECT_EQ(told(), 2);

    const std::unique_ptr<AccountContent> whole = list(healed);
    ASSERT_TRUE(whole);
    EXPECT_TRUE(whole->unreadableRooms().isEmpty());
    EXPECT_FALSE(whole->isUnreadableRoom(QStringLiteral("7")));
    list(broken);
    EXPECT_EQ(told(), 4);
}

TEST_F(RoomCallsTest, RefreshSendsManualOnlyWhenAsked)
{
    peer.server.route("GET", QStringLiteral("/corvane/api/rooms/r9/synchronize"),
                      xmlReply(200, "not even xml"));
    ASSERT_TRUE(connection.refreshRoom(QStringLiteral("r9"), false).isOk());
    EXPECT_EQ(peer.server.lastRequest().target, QByteArray("/corvane/api/rooms/r9/synchronize"));
    ASSERT_TRUE(connection.refreshRoom(QStringLiteral("r9"), true).isOk());
    EXPECT_EQ(peer.server.lastRequest().target,
              QByteArray("/corvane/api/rooms/r9/synchronize?manual=1"));
}

TEST_F(RoomCallsTest, ForwardingCheckFollowsTheNewestRevision)
{
    const auto revision = [](int version, const char *state) {
        return QByteArray("<document_revision><version>") + QByteArray::number(version) +
               "</version><upload_to_service_status>" + state +
               "</upload_to_service_status></document_revision>";
    };
    const struct
    {
        QByteArray revisions;
        bool inProgress;
    } cases[] = {
        {revision(1, "failed") + revision(2, "uploading"), true},
        {revision(1, "uploading") + revision(2, "successfully uploaded"), false},
        {revision(2, "failed") + revision(1, "uploading"), false},
        {revision(2, "failed") + revision(2, "uploading"), false},
        {revision(2, "uploading") + revision(2, "failed"), true},
        {revision(1, "Failed"), true},
        {revision(0, "failed"), true},
        {"", true},
    };
    for (const auto &c : cases) {
        peer.server.route("GET", QStringLiteral("/corvane/api/rooms/r/documents/d"),
                          xmlReply(200, "<document><document_revisions>" + c.revisions +
                                            "</document_revisions></document>"));
        EXPECT_EQ(connection.isUploadInProgress(QStringLiteral("r"), QStringLiteral("d")),
                  c.inProgress)
            << c.revisions.constData();
    }
    peer.server.route("GET", QStringLiteral("/corvane/api/rooms/r/documents/d"),
                      Reply::text(404, ""));
    EXPECT_TRUE(connection.isUploadInProgress(QStringLiteral("r"), QStringLiteral("d")));
}

TEST_F(RoomCallsTest, FolderTreeAddsFoldersAndTakesTheRevision)
{
    peer.server.route(
        "GET", QStringLiteral("/corvane/api/rooms/r1"),
        xmlReply(200,
                 "<room><id>r1</id><revision>12</revision><content><folder><id>a</id><name>A"
                 "</name><content><folder><id>b</id><name>B</name><content/></folder></content>"
                 "</folder><document><id>x</id></document></content></room>"));
    AccountContent content;
    QSharedPointer<Room> room = Room::create();
    room->setId(QStringLiteral("r1"));
    room->setRevision(3);
    content.addRoom(room);
    ASSERT_TRUE(connection.getFolders(room).isOk());
    EXPECT_EQ(room->revision(), 12);
    ASSERT_EQ(room->rootFolder()->subFolders().size(), 1);
    EXPECT_EQ(room->rootFolder()->files().size(), 0);
    EXPECT_EQ(content.findFolder(QStringLiteral("b"))->name(), QStringLiteral("B"));
    EXPECT_TRUE(peer.logContains(
        QStringLiteral("VNetworkConnection::getFolders info: the room revision changed")));
    const auto request = peer.server.lastRequest();
    EXPECT_EQ(request.target, QByteArray("/corvane/api/rooms/r1?count=1&page=1"));
}

TEST_F(RoomCallsTest, FolderTreeShapes)
{
    const struct
    {
        QByteArray body;
        int status;
        qint64 revision;
        int folders;
    } cases[] = {
        {"<room><content/></room>", 0, 3, 0},
        {"<room><revision>-1</revision><content/></room>", 0, 3, 0},
        {"<room><revision>3</revision><content/></room>", 0, 3, 0},
        {"<folder><content/></folder>", 3, 3, 0},
        {"<room><revision>9</revision></room>", 3, 3, 0},
        // The first folder stays although the second is refused.
        {"<room><revision>9</revision><content><folder><id>a</id><name>A</name><content/></folder>"
         "<folder><id>b</id></folder></content></room>",
         3, 3, 1},
    };
    for (const auto &c : cases) {
        peer.server.route("GET", QStringLiteral("/corvane/api/rooms/r1"), xmlReply(200, c.body));
        QSharedPointer<Room> room = Room::create();
        room->setId(QStringLiteral("r1"));
        room->setRevision(3);
        const VStatus status = connection.getFolders(room);
        EXPECT_EQ(status.code(), c.status) << c.body.constData();
        if (c.status == 3) {
            EXPECT_TRUE(status.message().isEmpty()) << c.body.constData();
        }
        EXPECT_EQ(room->revision(), c.revision) << c.body.constData();
        EXPECT_EQ(room->rootFolder()->subFolders().size(), c.folders) << c.body.constData();
    }
    EXPECT_FALSE(peer.logContains(QStringLiteral("revision changed")));
}

} // namespace
