/*
 * Drives the room calls of the web service double through a signed-in client and checks the XML
 * and headers it answers with. SetUp adds one room named Team to the fixture's user and then signs
 * a client in. Each test shapes that room through the control, sends GET requests under roomPath,
 * and parses the body with WireXml. Refusals are checked by status alone: 400 for bad query
 * values, 404 for unknown or removed rooms, folders and documents.
 */
#include "tests/tools/WebServiceFixture.h"

class ServiceRoomCallsTest : public WebServiceFixture
{
protected:
    void SetUp() override
    {
        WebServiceFixture::SetUp();
        roomId = control->addRoom(userId, "Team", "dropbox");
        client = signedInClient();
    }

    // Every room call is addressed under this path; tests append /synchronize, /documents/<id> or
    // /folders/<id>.
    std::string roomPath() const { return "/corvane/api/rooms/" + roomId; }

    std::string roomId;
    std::unique_ptr<WireClient> client;
};

TEST_F(ServiceRoomCallsTest, RoomListCarriesRoomsAndQuota)
{
    webservice::RoomFlags flags;
    flags.readonly = true;
    flags.supportsSubfolders = true;
    control->setRoomFlags(roomId, flags);
    control->setQuota(userId, 1048576, 2147483648LL);
    // A room of another account must not show in this user's list, which is why exactly one room
    // is expected below.
    control->addRoom(control->addAccount({}), "Someone else's");

    const auto answer = client->get("/corvane/api/rooms");
    ASSERT_EQ(answer.status, 200);
    // Quota values travel as decimal headers; 2147483648 is one past the largest 32-bit signed
    // value, so the allowed quota must keep 64 bits on its way out.
    EXPECT_EQ(answer.header("X-Corvane-Quota-Transferred"), "1048576");
    EXPECT_EQ(answer.header("X-Corvane-Quota-Allowed"), "2147483648");
    EXPECT_EQ(answer.header("X-UserID"), std::to_string(userId));
    const WireXml xml(answer.body);
    ASSERT_EQ(xml.rootName(), "rooms");
    const auto rooms = xml.all("", "room");
    ASSERT_EQ(rooms.size(), 1u);
    EXPECT_EQ(WireXml::text(rooms[0], "id"), roomId);
    EXPECT_EQ(WireXml::text(rooms[0], "name"), "Team");
    EXPECT_EQ(WireXml::text(rooms[0], "service"), "dropbox");
    EXPECT_EQ(WireXml::text(rooms[0], "readonly"), "true");
    EXPECT_EQ(WireXml::text(rooms[0], "remotely_overquota"), "false");
    EXPECT_EQ(WireXml::text(rooms[0], "supports_subfolders"), "true");
    // The listed revision must match the room's current revision as the control reports it.
    EXPECT_EQ(WireXml::text(rooms[0], "revision"), std::to_string(control->roomRevision(roomId)));
}

TEST_F(ServiceRoomCallsTest, NegativeQuotaLeavesItsHeaderOut)
{
    // A negative quota leaves its header out of the answer, and header() then gives an empty
    // string.
    control->setQuota(userId, -1, -1);
    const auto answer = client->get("/corvane/api/rooms");
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(answer.header("X-Corvane-Quota-Transferred"), "");
    EXPECT_EQ(answer.header("X-Corvane-Quota-Allowed"), "");
}

TEST_F(ServiceRoomCallsTest, RefreshCountsRequestsAndReadsManualFlag)
{
    // With no flag or with manual=1 the call is accepted; manual=yes is refused with 400 and an
    // unknown room answers 404.
    EXPECT_EQ(client->get(roomPath() + "/synchronize").status, 200);
    EXPECT_EQ(client->get(roomPath() + "/synchronize", {{"manual", "1"}}).status, 200);
    EXPECT_EQ(client->get(roomPath() + "/synchronize", {{"manual", "yes"}}).status, 400);
    EXPECT_EQ(client->get("/corvane/api/rooms/424242/synchronize").status, 404);
    // Every call is recorded, the refused ones too, with its full target including the query
    // string, so there are four.
    const auto recorded = control->requests("rooms.synchronize");
    ASSERT_EQ(recorded.size(), 4u);
    EXPECT_EQ(recorded[1].request.target, roomPath() + "/synchronize?manual=1");
    // refreshRequests is read under the model's lock and counts only the two accepted calls for
    // this room.
    const auto guard = model().lock();
    EXPECT_EQ(model().refreshRequests[roomId], 2);
}

TEST_F(ServiceRoomCallsTest, ForwardingCheckListsRevisionsWithTheirStatus)
{
    const std::string doc = control->addDocument(roomId, "", "a.txt", "one");
    control->modifyDocument(roomId, doc, "two");
    // Only the second revision gets a status from the control; the first one reports "successfully
    // uploaded".
    control->setUploadToServiceStatus(roomId, doc, "uploading");
    const auto answer = client->get(roomPath() + "/documents/" + doc);
    ASSERT_EQ(answer.status, 200);
    const WireXml xml(answer.body);
    const auto revisions = xml.all("document_revisions", "document_revision");
    ASSERT_EQ(revisions.size(), 2u);
    EXPECT_EQ(WireXml::text(revisions[0], "version"), "1");
    EXPECT_EQ(WireXml::text(revisions[0], "upload_to_service_status"), "successfully uploaded");
    EXPECT_EQ(WireXml::text(revisions[1], "version"), "2");
    EXPECT_EQ(WireXml::text(revisions[1], "upload_to_service_status"), "uploading");
    // An id that is not one of the room's documents answers 404.
    EXPECT_EQ(client->get(roomPath() + "/documents/1").status, 404);
}

TEST_F(ServiceRoomCallsTest, FolderTreeNestsSelectedFoldersWithContent)
{
    // A holds B and both stay selected; Hidden is deselected, so neither it nor the folder below
    // it appears in the tree.
    const std::string a = control->addFolder(roomId, "A");
    const std::string b = control->addFolder(roomId, "B", a);
    const std::string hidden = control->addFolder(roomId, "Hidden");
    control->addFolder(roomId, "Below hidden", hidden);
    control->selectFolder(roomId, hidden, false);

    const auto answer = client->get(roomPath(), {{"count", "1"}, {"page", "1"}});
    ASSERT_EQ(answer.status, 200);
    const WireXml xml(answer.body);
    ASSERT_EQ(xml.rootName(), "room");
    EXPECT_EQ(xml.text("revision"), std::to_string(control->roomRevision(roomId)));
    const auto top = xml.all("content", "folder");
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(WireXml::text(top[0], "id"), a);
    EXPECT_EQ(WireXml::text(top[0], "supports_subfolders"), "true");
    const auto nested = WireXml::children(WireXml::at(top[0], "content"), "folder");
    ASSERT_EQ(nested.size(), 1u);
    EXPECT_EQ(WireXml::text(nested[0], "name"), "B");
    EXPECT_NE(WireXml::at(nested[0], "content"), nullptr) << "a leaf still has its content";
    EXPECT_EQ(WireXml::text(nested[0], "id"), b);
}

TEST_F(ServiceRoomCallsTest, DocumentPagesEndWithAShortOrEmptyPage)
{
    const std::string folder = control->addFolder(roomId, "F");
    // 20 documents at the top level and 21 in folder F: with 20 per page the top level fills page
    // 1 exactly and leaves page 2 empty, while the folder spills in20 onto page 2 and page 3 is
    // empty.
    for (int i = 0; i < 20; ++i)
        control->addDocument(roomId, "", "top" + std::to_string(i), "x");
    for (int i = 0; i < 21; ++i)
        control->addDocument(roomId, folder, "in" + std::to_string(i), "y");

    struct Case
    {
        std::string path;
        std::string page;
        std::size_t documents;
        std::string firstName;
    };
    const std::string folderPath = roomPath() + "/folders/" + folder;
    const Case cases[] = {
        {roomPath(), "1", 20, "top0"}, {roomPath(), "2", 0, ""}, {folderPath, "1", 20, "in0"},
        {folderPath, "2", 1, "in20"},  {folderPath, "3", 0, ""},
    };
    for (const auto &c : cases) {
        const auto answer = client->get(c.path, {{"count", "20"}, {"page", c.page}});
        ASSERT_EQ(answer.status, 200) << c.path << " page " << c.page;
        const WireXml xml(answer.body);
        // A room path answers with a room root and a folder path with a folder root; both carry
        // the room's revision.
        EXPECT_EQ(xml.rootName(), c.path == roomPath() ? "room" : "folder");
        EXPECT_EQ(xml.text("revision"), std::to_string(control->roomRevision(roomId)));
        // The content element must be present even on an empty page.
        ASSERT_NE(WireXml::at(xml.root(), "content"), nullptr);
        const auto documents = xml.all("content", "document");
        ASSERT_EQ(documents.size(), c.documents) << c.path << " page " << c.page;
        if (!documents.empty()) {
            // Documents come in the order they were added, so the first on the folder's page 2 is
            // in20.
            EXPECT_EQ(WireXml::text(documents[0], "current_document_revision/filename"),
                      c.firstName);
            const std::string parent = c.path == roomPath() ? roomId : folder;
            // Each document names its parent: the room id at the top level, the folder id inside
            // F.
            EXPECT_EQ(WireXml::text(documents[0], "parent/id"), parent);
        }
    }
}

TEST_F(ServiceRoomCallsTest, DocumentElementHasEveryField)
{
    // The ampersand in the name checks that the filename comes back intact through XML escaping.
    const std::string doc = control->addDocument(roomId, "", "report & notes.txt", "alpha");
    const auto answer = client->get(roomPath(), {{"count", "20"}, {"page", "1"}});
    const WireXml xml(answer.body);
    const auto *document = WireXml::at(xml.root(), "content/document");
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(WireXml::text(document, "id"), doc);
    EXPECT_STREQ(WireXml::at(document, "parent")->Attribute("type"), "Room");
    const auto revision = control->document(roomId, doc).current();
    EXPECT_EQ(WireXml::text(document, "current_document_revision/id"), std::to_string(revision.id));
    EXPECT_EQ(WireXml::text(document, "current_document_revision/filename"), "report & notes.txt");
    EXPECT_EQ(WireXml::text(document, "current_document_revision/version"), "1");
    // The size is the byte length of the content: "alpha" has 5 bytes.
    EXPECT_EQ(WireXml::text(document, "current_document_revision/size"), "5");
    EXPECT_EQ(WireXml::text(document, "current_document_revision/checksum"),
              "be76331b95dfc399cd776d2fc68021e0db03cc4f");
    // The download url is built from the server's base url and the current revision's id.
    EXPECT_EQ(WireXml::text(document, "current_document_revision/url"),
              server->baseUrl() + "/corvane/api/document_revisions/" + std::to_string(revision.id) +
                  "/download");

    // Once the document is not downloadable its url must start with "null:"; rfind from position 0
    // only matches a prefix. This request passes no count.
    control->setDownloadable(roomId, doc, false);
    const WireXml again(client->get(roomPath(), {{"page", "1"}}).body);
    EXPECT_EQ(again.text("content/document/current_document_revision/url").rfind("null:", 0), 0u);
}

TEST_F(ServiceRoomCallsTest, ListingRefusesBadPagesAndUnknownIds)
{
    struct Case
    {
        std::string path;
        WireClient::Items query;
        long status;
    };
    // page must be a positive integer: 0, a negative value, a non-number and a 20-digit value
    // beyond any 64-bit integer are refused, as are a count above 1000 and an empty count; unknown
    // room or folder ids answer 404.
    const Case cases[] = {
        {roomPath(), {{"page", "0"}}, 400},
        {roomPath(), {{"page", "-3"}}, 400},
        {roomPath(), {{"page", "two"}}, 400},
        {roomPath(), {{"count", "1001"}}, 400},
        {roomPath(), {{"count", ""}}, 400},
        {roomPath(), {{"page", "99999999999999999999"}}, 400},
        {roomPath(), {{"page", "1"}, {"count", "20"}}, 200},
        {"/corvane/api/rooms/777", {}, 404},
        {roomPath() + "/folders/777", {}, 404},
    };
    for (const auto &c : cases)
        EXPECT_EQ(client->get(c.path, c.query).status, c.status) << c.path;
}

TEST_F(ServiceRoomCallsTest, RemovedRoomLeavesTheListAndItsCallsAnswer404)
{
    const std::string kept = control->addRoom(userId, "Kept");
    // The removed room leaves the list while the other room of the same user stays, and both its
    // listing and its events call answer 404.
    control->removeRoom(roomId);
    const WireXml xml(client->get("/corvane/api/rooms").body);
    const auto rooms = xml.all("", "room");
    ASSERT_EQ(rooms.size(), 1u);
    EXPECT_EQ(WireXml::text(rooms[0], "id"), kept);
    EXPECT_EQ(client->get(roomPath(), {{"page", "1"}}).status, 404);
    EXPECT_EQ(client->get(roomPath() + "/events/from/0").status, 404);
}
