#include "tests/tools/WebServiceFixture.h"

using Items = WireClient::Items;

namespace {
webservice::RoomFlags readonlyFlag()
{
    webservice::RoomFlags flags;
    flags.readonly = true;
    return flags;
}

webservice::RoomFlags overquotaFlag()
{
    webservice::RoomFlags flags;
    flags.remotelyOverquota = true;
    return flags;
}
} // namespace

class ChangeCallsTest : public WebServiceFixture
{
protected:
    void SetUp() override
    {
        WebServiceFixture::SetUp();
        roomId = control->addRoom(userId, "Team");
        client = signedInClient();
    }

    std::string roomPath() const { return "/corvane/api/rooms/" + roomId; }

    // The element names of the events written since the revision.
    std::vector<std::string> eventsSince(std::int64_t from)
    {
        const auto answer =
            client->get(roomPath() + "/events/from/" + std::to_string(from), {{"count", "20"}});
        std::vector<std::string> names;
        if (answer.status != 200)
            return names;
        const WireXml xml(answer.body);
        for (const TiXmlElement *e = xml.root()->FirstChildElement(); e;
             e = e->NextSiblingElement())
            names.push_back(e->ValueStr() + ":" + WireXml::text(e, "type") +
                            WireXml::text(e, "source_type"));
        return names;
    }

    std::string roomId;
    std::unique_ptr<WireClient> client;
};

TEST_F(ChangeCallsTest, NewFolderAtTopAndInsideAFolder)
{
    const std::int64_t start = control->roomRevision(roomId);
    const auto top = client->post(roomPath() + "/folders", {{"folder[name]", "Top"}});
    ASSERT_EQ(top.status, 200) << top.body;
    const WireXml topXml(top.body);
    EXPECT_EQ(topXml.rootName(), "folder");
    EXPECT_EQ(topXml.text("name"), "Top");
    EXPECT_STREQ(WireXml::at(topXml.root(), "parent")->Attribute("type"), "Room");
    EXPECT_EQ(topXml.text("parent/id"), roomId);
    const std::string topId = topXml.text("id");
    ASSERT_FALSE(topId.empty());

    const auto inner = client->post(roomPath() + "/folders",
                                    {{"folder[name]", "Inner"}, {"folder[parent_id]", topId}});
    ASSERT_EQ(inner.status, 200) << inner.body;
    const WireXml innerXml(inner.body);
    EXPECT_STREQ(WireXml::at(innerXml.root(), "parent")->Attribute("type"), "Folder");
    EXPECT_EQ(innerXml.text("parent/id"), topId);
    EXPECT_EQ(eventsSince(start), (std::vector<std::string>{"creation:folder", "creation:folder"}));
}

TEST_F(ChangeCallsTest, NewFolderRefusals)
{
    const std::string readonlyRoom = control->addRoom(userId, "Read only");
    control->setRoomFlags(readonlyRoom, readonlyFlag());
    const std::string fullRoom = control->addRoom(userId, "Full");
    control->setRoomFlags(fullRoom, overquotaFlag());
    struct Case
    {
        const char *what;
        std::string room;
        Items fields;
        long status;
        std::string code;
    };
    const Case cases[] = {
        {"slash in name", roomId, {{"folder[name]", "a/b"}}, 422, "InvalidName"},
        {"empty name", roomId, {{"folder[name]", ""}}, 422, "InvalidName"},
        {"dot-dot", roomId, {{"folder[name]", ".."}}, 422, "InvalidName"},
        {"not UTF-8", roomId, {{"folder[name]", "caf\xe9"}}, 422, "InvalidName"},
        {"overlong slash",
         roomId,
         {{"folder[name]", "a\xc0\xaf"
                           "b"}},
         422,
         "InvalidName"},
        {"overlong 3 bytes", roomId, {{"folder[name]", "\xe0\x80\xaf"}}, 422, "InvalidName"},
        {"overlong 4 bytes", roomId, {{"folder[name]", "\xf0\x80\x80\xaf"}}, 422, "InvalidName"},
        {"surrogate", roomId, {{"folder[name]", "a\xed\xa0\x80"}}, 422, "InvalidName"},
        {"above U+10FFFF", roomId, {{"folder[name]", "\xf4\x90\x80\x80"}}, 422, "InvalidName"},
        {"U+FFFE", roomId, {{"folder[name]", "a\xef\xbf\xbe"}}, 422, "InvalidName"},
        {"U+FFFF", roomId, {{"folder[name]", "a\xef\xbf\xbf"}}, 422, "InvalidName"},
        {"cut sequence", roomId, {{"folder[name]", "a\xe2\x82"}}, 422, "InvalidName"},
        {"control character", roomId, {{"folder[name]", "a\tb"}}, 422, "InvalidName"},
        {"256 bytes", roomId, {{"folder[name]", std::string(256, 'x')}}, 422, "InvalidName"},
        {"no name", roomId, {{"folder[other]", "x"}}, 422, "MissingParameter"},
        {"unknown parent",
         roomId,
         {{"folder[name]", "x"}, {"folder[parent_id]", "31337"}},
         404,
         ""},
        {"read-only room", readonlyRoom, {{"folder[name]", "x"}}, 403, ""},
        {"room over quota", fullRoom, {{"folder[name]", "x"}}, 422, "RemoteQuotaExceeded"},
        {"unknown room", "31337", {{"folder[name]", "x"}}, 404, ""},
    };
    for (const auto &c : cases) {
        const std::int64_t before = control->roomRevision(roomId);
        const auto answer = client->post("/corvane/api/rooms/" + c.room + "/folders", c.fields);
        EXPECT_EQ(answer.status, c.status) << c.what;
        if (!c.code.empty()) {
            EXPECT_EQ(WireXml(answer.body).text("errors/code"), c.code) << c.what;
        }
        EXPECT_EQ(control->roomRevision(roomId), before) << c.what << ": nothing changed";
    }
}

TEST_F(ChangeCallsTest, NamesOfEveryPlaneAreKeptAsSent)
{
    const std::string names[] = {"caf\xc3\xa9", "\xe2\x98\x83 snow", "\xf0\x9f\x98\x80",
                                 "\xef\xbf\xbd", "last \xf4\x8f\xbf\xbd"};
    for (const auto &name : names) {
        const auto answer = client->post(roomPath() + "/folders", {{"folder[name]", name}});
        ASSERT_EQ(answer.status, 200) << name << ": " << answer.body;
        EXPECT_EQ(WireXml(answer.body).text("name"), name);
    }
    const auto listing = client->get(roomPath() + "/synchronize");
    ASSERT_EQ(listing.status, 200);
    EXPECT_TRUE(WireXml(listing.body).parsed()) << "the listing stays well-formed";
}

TEST_F(ChangeCallsTest, RenameMoveAndDeleteFolder)
{
    const std::string a = control->addFolder(roomId, "A");
    const std::string b = control->addFolder(roomId, "B");
    const std::int64_t start = control->roomRevision(roomId);

    const auto renamed = client->put(roomPath() + "/folders/" + a, {{"folder[name]", "A2"}});
    ASSERT_EQ(renamed.status, 200) << renamed.body;
    EXPECT_EQ(WireXml(renamed.body).text("name"), "A2");

    const auto moved =
        client->putBody(roomPath() + "/folders/" + a + "/move_to/folder/" + b, "scissors");
    ASSERT_EQ(moved.status, 200) << moved.body;
    EXPECT_EQ(WireXml(moved.body).text("parent/id"), b);

    EXPECT_EQ(
        client->putBody(roomPath() + "/folders/" + b + "/move_to/folder/" + a, "scissors").status,
        422)
        << "a folder cannot go inside itself";
    const auto back =
        client->putBody(roomPath() + "/folders/" + a + "/move_to/room/" + roomId, "scissors");
    ASSERT_EQ(back.status, 200);
    EXPECT_STREQ(WireXml::at(WireXml(back.body).root(), "parent")->Attribute("type"), "Room");

    EXPECT_EQ(client->del(roomPath() + "/folders/" + b).status, 200);
    EXPECT_EQ(client->del(roomPath() + "/folders/" + b).status, 404);
    EXPECT_EQ(eventsSince(start), (std::vector<std::string>{"rename:folder", "move:folder",
                                                            "move:folder", "deletion:folder"}));
}

TEST_F(ChangeCallsTest, DocumentRenameMoveCopyDelete)
{
    const std::string folder = control->addFolder(roomId, "F");
    const std::string doc = control->addDocument(roomId, "", "a.txt", "alpha");
    const auto revision = control->document(roomId, doc).current();
    const std::int64_t start = control->roomRevision(roomId);
    const std::string docPath = roomPath() + "/documents/" + doc;

    const auto renamed = client->put(docPath + "/document_revisions/" + std::to_string(revision.id),
                                     {{"document_revision[filename]", "b.txt"}});
    ASSERT_EQ(renamed.status, 200) << renamed.body;
    const WireXml renamedXml(renamed.body);
    EXPECT_EQ(renamedXml.text("id"), std::to_string(revision.id));
    EXPECT_EQ(renamedXml.text("filename"), "b.txt");
    EXPECT_EQ(renamedXml.text("version"), "1");
    EXPECT_EQ(renamedXml.text("checksum"), revision.checksum);
    EXPECT_FALSE(renamedXml.text("url").empty());

    const auto moved = client->putBody(docPath + "/move_to/folder/" + folder, "rock");
    ASSERT_EQ(moved.status, 200) << moved.body;
    const WireXml movedXml(moved.body);
    EXPECT_EQ(movedXml.rootName(), "document");
    EXPECT_EQ(movedXml.text("parent/id"), folder);

    const auto copied = client->putBody(docPath + "/copy_to/room/" + roomId, "paper");
    ASSERT_EQ(copied.status, 200) << copied.body;
    const WireXml copiedXml(copied.body);
    EXPECT_NE(copiedXml.text("id"), doc);
    EXPECT_EQ(copiedXml.text("parent/id"), roomId);
    EXPECT_EQ(copiedXml.text("current_document_revision/filename"), "b.txt");
    EXPECT_EQ(copiedXml.text("current_document_revision/checksum"), revision.checksum);

    EXPECT_EQ(client->del(docPath).status, 200);
    EXPECT_EQ(client->del(docPath).status, 404);
    EXPECT_EQ(eventsSince(start),
              (std::vector<std::string>{"rename:document", "move:document", "creation:document",
                                        "deletion:document"}));
}

TEST_F(ChangeCallsTest, DocumentChangeRefusals)
{
    const std::string doc = control->addDocument(roomId, "", "a.txt", "alpha");
    const std::string docPath = roomPath() + "/documents/" + doc;
    const std::string revisions = docPath + "/document_revisions/";
    const auto revision = std::to_string(control->document(roomId, doc).current().id);
    EXPECT_EQ(client->put(revisions + revision, {{"document_revision[filename]", "a\\b"}}).status,
              422);
    EXPECT_EQ(client->put(revisions + revision, {{"other", "x"}}).status, 422);
    EXPECT_EQ(client->put(revisions + "1", {{"document_revision[filename]", "x"}}).status, 404);
    EXPECT_EQ(client->put(revisions + "x1", {{"document_revision[filename]", "x"}}).status, 400);
    EXPECT_EQ(client->putBody(docPath + "/move_to/folder/31337", "rock").status, 404);
    EXPECT_EQ(
        client->putBody(roomPath() + "/documents/31337/copy_to/room/" + roomId, "paper").status,
        404);
    control->setRoomFlags(roomId, readonlyFlag());
    EXPECT_EQ(client->del(docPath).status, 403);
}

TEST_F(ChangeCallsTest, LogTailIsKept)
{
    EXPECT_EQ(
        client->post("/corvane/api/error_logs", {{"error_log[trace]", "line 1\nline 2"}}).status,
        200);
    EXPECT_EQ(client->post("/corvane/api/error_logs", {{"other", "x"}}).status, 422);
    const auto guard = model().lock();
    ASSERT_EQ(model().errorLogs.size(), 1u);
    EXPECT_EQ(model().errorLogs[0].first, userId);
    EXPECT_EQ(model().errorLogs[0].second, "line 1\nline 2");
}
