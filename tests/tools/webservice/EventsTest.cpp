#include "tests/tools/WebServiceFixture.h"

#include <atomic>
#include <functional>
#include <set>
#include <thread>

using Items = WireClient::Items;

namespace {
const TiXmlElement *onlyEvent(const WireXml &xml)
{
    const TiXmlElement *first = xml.root() ? xml.root()->FirstChildElement() : nullptr;
    EXPECT_TRUE(first);
    EXPECT_FALSE(first && first->NextSiblingElement()) << "more than one event";
    return first;
}

std::string eventsPath(const std::string &roomId, std::int64_t from)
{
    return "/corvane/api/rooms/" + roomId + "/events/from/" + std::to_string(from);
}
} // namespace

class EventsTest : public WebServiceFixture
{
protected:
    void SetUp() override
    {
        WebServiceFixture::SetUp();
        roomId = control->addRoom(userId, "Team");
        client = signedInClient();
    }

    // The events after the room's current revision that the change produces.
    WireXml eventsOf(const std::function<void()> &change)
    {
        const std::int64_t before = control->roomRevision(roomId);
        change();
        const auto answer = client->get(eventsPath(roomId, before), {{"count", "20"}});
        EXPECT_EQ(answer.status, 200) << answer.body;
        return WireXml(answer.body);
    }

    std::string roomId;
    std::unique_ptr<WireClient> client;
};

TEST_F(EventsTest, EachServerChangeWritesItsEvent)
{
    const std::string folder = control->addFolder(roomId, "Plans");
    const std::string other = control->addFolder(roomId, "Archive");
    const std::string doc = control->addDocument(roomId, folder, "a.txt", "alpha");

    {
        const WireXml xml = eventsOf([&] { control->addFolder(roomId, "New", folder); });
        const auto *e = onlyEvent(xml);
        EXPECT_EQ(e->ValueStr(), "creation");
        EXPECT_EQ(WireXml::text(e, "type"), "folder");
        EXPECT_EQ(WireXml::text(e, "folder/name"), "New");
        EXPECT_EQ(WireXml::text(e, "folder/parent/id"), folder);
        EXPECT_STREQ(WireXml::at(e, "folder/parent")->Attribute("type"), "Folder");
        EXPECT_EQ(WireXml::text(e, "revision"), std::to_string(control->roomRevision(roomId)));
    }
    {
        const WireXml xml = eventsOf([&] { control->addDocument(roomId, "", "b.txt", "beta"); });
        const auto *e = onlyEvent(xml);
        EXPECT_EQ(e->ValueStr(), "creation");
        EXPECT_EQ(WireXml::text(e, "type"), "document");
        EXPECT_EQ(WireXml::text(e, "document/current_document_revision/filename"), "b.txt");
        EXPECT_EQ(WireXml::text(e, "document/current_document_revision/checksum"),
                  "a295e0bdde1938d1fbfd343e5a3e569e868e1465");
        EXPECT_EQ(WireXml::text(e, "document/current_document_revision/size"), "4");
        EXPECT_STREQ(WireXml::at(e, "document/parent")->Attribute("type"), "Room");
        EXPECT_EQ(WireXml::text(e, "document/parent/id"), roomId);
    }
    {
        const WireXml xml = eventsOf([&] { control->modifyDocument(roomId, doc, "alpha 2"); });
        const auto *e = onlyEvent(xml);
        EXPECT_EQ(e->ValueStr(), "document_head_changed");
        EXPECT_EQ(WireXml::text(e, "document/id"), doc);
        EXPECT_EQ(WireXml::text(e, "document/current_document_revision/version"), "2");
    }
    struct Simple
    {
        const char *what;
        std::function<void()> change;
        const char *element;
        Items leaves;
    };
    const std::int64_t firstRevision = control->document(roomId, doc).revisions.front().id;
    const Simple simple[] = {
        {"rename folder",
         [&] { control->renameFolder(roomId, folder, "Plans 2"); },
         "rename",
         {{"type", "folder"}, {"id", folder}, {"name", "Plans 2"}}},
        {"rename document",
         [&] { control->renameDocument(roomId, doc, "c.txt"); },
         "rename",
         {{"type", "document"}, {"id", doc}, {"name", "c.txt"}}},
        {"rename room",
         [&] { control->renameRoom(roomId, "Team 2"); },
         "rename",
         {{"type", "room"}, {"id", roomId}, {"name", "Team 2"}}},
        {"move document",
         [&] { control->moveDocument(roomId, doc, roomId, other); },
         "move",
         {{"source_type", "document"},
          {"source_id", doc},
          {"destination_type", "Folder"},
          {"destination_id", other}}},
        {"move folder to the top",
         [&] { control->moveFolder(roomId, other, roomId, ""); },
         "move",
         {{"source_type", "folder"},
          {"source_id", other},
          {"destination_type", "Room"},
          {"destination_id", roomId}}},
        {"deselect",
         [&] { control->selectFolder(roomId, other, false); },
         "deselection",
         {{"type", "folder"}, {"id", other}}},
        {"select",
         [&] { control->selectFolder(roomId, other, true); },
         "selection",
         {{"type", "folder"}, {"id", other}}},
        {"drop an old revision",
         [&] { control->deleteRevision(roomId, doc, firstRevision); },
         "deletion",
         {{"type", "document_revision"}, {"id", std::to_string(firstRevision)}}},
        {"delete document",
         [&] { control->deleteDocument(roomId, doc); },
         "deletion",
         {{"type", "document"}, {"id", doc}}},
        {"delete folder",
         [&] { control->deleteFolder(roomId, other); },
         "deletion",
         {{"type", "folder"}, {"id", other}}},
    };
    for (const auto &c : simple) {
        const WireXml xml = eventsOf(c.change);
        const auto *e = onlyEvent(xml);
        ASSERT_TRUE(e) << c.what;
        EXPECT_EQ(e->ValueStr(), c.element) << c.what;
        for (const auto &[leaf, value] : c.leaves)
            EXPECT_EQ(WireXml::text(e, leaf), value) << c.what << " " << leaf;
    }
}

TEST_F(EventsTest, PagesFollowTheLastRevisionAndEndWith304)
{
    const std::int64_t start = control->roomRevision(roomId);
    for (int i = 0; i < 45; ++i)
        control->addFolder(roomId, "f" + std::to_string(i));
    std::vector<std::string> names;
    std::int64_t from = start;
    std::vector<std::size_t> pageSizes;
    for (;;) {
        const auto answer = client->get(eventsPath(roomId, from), {{"count", "20"}});
        if (answer.status == 304) {
            EXPECT_TRUE(answer.body.empty());
            break;
        }
        ASSERT_EQ(answer.status, 200) << answer.body;
        const WireXml xml(answer.body);
        const auto events = xml.all("", "creation");
        ASSERT_FALSE(events.empty());
        pageSizes.push_back(events.size());
        std::int64_t previous = from;
        for (const auto *e : events) {
            const std::int64_t revision = std::stoll(WireXml::text(e, "revision"));
            EXPECT_GT(revision, previous) << "revisions must increase strictly";
            previous = revision;
            names.push_back(WireXml::text(e, "folder/name"));
        }
        from = previous;
    }
    EXPECT_EQ(pageSizes, (std::vector<std::size_t>{20, 20, 5}));
    ASSERT_EQ(names.size(), 45u);
    for (int i = 0; i < 45; ++i)
        EXPECT_EQ(names[static_cast<std::size_t>(i)], "f" + std::to_string(i));
    EXPECT_EQ(from, control->roomRevision(roomId));
}

TEST_F(EventsTest, RevisionsIncreaseAcrossRooms)
{
    const std::string second = control->addRoom(userId, "Second");
    const std::int64_t a = control->roomRevision(roomId);
    control->addFolder(second, "x");
    control->addFolder(roomId, "y");
    const std::int64_t b = control->roomRevision(second);
    const std::int64_t c = control->roomRevision(roomId);
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
}

TEST_F(EventsTest, CreationOfAnObjectGoneSinceCarriesOnlyItsId)
{
    const std::int64_t start = control->roomRevision(roomId);
    const std::string folder = control->addFolder(roomId, "Gone");
    const std::string doc = control->addDocument(roomId, folder, "a.txt", "alpha");
    const std::string kept = control->addDocument(roomId, "", "kept.txt", "k");
    control->deleteFolder(roomId, folder);

    const auto answer = client->get(eventsPath(roomId, start), {{"count", "20"}});
    ASSERT_EQ(answer.status, 200);
    const WireXml xml(answer.body);
    const auto creations = xml.all("", "creation");
    ASSERT_EQ(creations.size(), 3u);
    EXPECT_STREQ(creations[0]->Attribute("object_deleted"), "true");
    EXPECT_EQ(WireXml::text(creations[0], "id"), folder);
    EXPECT_EQ(WireXml::at(creations[0], "folder"), nullptr);
    EXPECT_STREQ(creations[1]->Attribute("object_deleted"), "true");
    EXPECT_EQ(WireXml::text(creations[1], "id"), doc);
    EXPECT_EQ(creations[2]->Attribute("object_deleted"), nullptr);
    EXPECT_EQ(WireXml::text(creations[2], "document/id"), kept);
    const auto deletions = xml.all("", "deletion");
    ASSERT_EQ(deletions.size(), 1u);
    EXPECT_EQ(WireXml::text(deletions[0], "id"), folder);
}

TEST_F(EventsTest, MoveIntoAnotherRoomIsADeletionThereAndACreationHere)
{
    const std::string target = control->addRoom(userId, "Target");
    const std::string doc = control->addDocument(roomId, "", "a.txt", "alpha");
    const std::int64_t sourceFrom = control->roomRevision(roomId);
    const std::int64_t targetFrom = control->roomRevision(target);
    control->moveDocument(roomId, doc, target, "");

    const WireXml source(client->get(eventsPath(roomId, sourceFrom)).body);
    ASSERT_EQ(source.all("", "deletion").size(), 1u);
    EXPECT_EQ(source.text("deletion/id"), doc);
    const WireXml there(client->get(eventsPath(target, targetFrom)).body);
    ASSERT_EQ(there.all("", "creation").size(), 1u);
    EXPECT_EQ(there.text("creation/document/parent/id"), target);
}

TEST_F(EventsTest, ExpiredJournalAnswers501)
{
    control->addFolder(roomId, "a");
    const std::int64_t middle = control->roomRevision(roomId);
    control->addFolder(roomId, "b");
    control->expireEvents(roomId, middle);
    EXPECT_EQ(client->get(eventsPath(roomId, middle - 1)).status, 501);
    const auto answer = client->get(eventsPath(roomId, middle));
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(WireXml(answer.body).text("creation/folder/name"), "b");
}

TEST_F(EventsTest, RefusesBadRequests)
{
    const std::string other = control->addRoom(control->addAccount({}), "Not mine");
    EXPECT_EQ(client->get(eventsPath("999999", 0)).status, 404);
    EXPECT_EQ(client->get(eventsPath(other, 0)).status, 404);
    EXPECT_EQ(client->get("/corvane/api/rooms/" + roomId + "/events/from/abc").status, 400);
    EXPECT_EQ(client->get("/corvane/api/rooms/" + roomId + "/events/from/-1").status, 400);
    EXPECT_EQ(client->get(eventsPath(roomId, 0), {{"count", "0"}}).status, 400);
    EXPECT_EQ(client->get(eventsPath(roomId, 0), {{"count", "x"}}).status, 400);
    auto anonymous = newClient();
    EXPECT_EQ(anonymous->get(eventsPath(roomId, 0)).status, 401);
}

TEST_F(EventsTest, ConcurrentChangesGetDistinctIncreasingRevisions)
{
    const std::int64_t start = control->roomRevision(roomId);
    constexpr int writers = 4;
    constexpr int foldersEach = 10;
    std::vector<std::thread> threads;
    std::atomic<int> refused{0};
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([&, w] {
            auto own = signedInClient();
            for (int i = 0; i < foldersEach; ++i) {
                const auto answer =
                    own->post("/corvane/api/rooms/" + roomId + "/folders",
                              {{"folder[name]", std::to_string(w) + "-" + std::to_string(i)}});
                if (answer.status != 200)
                    ++refused;
            }
        });
    }
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(refused, 0);

    std::set<std::int64_t> revisions;
    std::int64_t from = start;
    for (;;) {
        const auto answer = client->get(eventsPath(roomId, from), {{"count", "20"}});
        if (answer.status != 200)
            break;
        const WireXml xml(answer.body);
        for (const auto *e : xml.all("", "creation")) {
            const std::int64_t revision = std::stoll(WireXml::text(e, "revision"));
            EXPECT_GT(revision, from);
            revisions.insert(revision);
            from = revision;
        }
    }
    EXPECT_EQ(revisions.size(), static_cast<std::size_t>(writers * foldersEach));
    EXPECT_EQ(*revisions.rbegin(), control->roomRevision(roomId));
}
