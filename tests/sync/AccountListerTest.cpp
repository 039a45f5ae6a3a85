// Server listings, in full and by events, driven as the pass drives them.
#include "sync/listing/AccountLister.h"
#include "core/model/AccountContent.h"
#include "core/model/Folder.h"
#include "core/model/LocalFile.h"
#include "core/model/Room.h"
#include "sync/listing/ListingState.h"
#include "tests/support/sync/SyncHarness.h"
#include "tools/webservice/model/ModelXml.h"
#include "tools/webservice/model/XmlWriter.h"

#include <QFile>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using webservice::Fault;

// Adds seeding helpers to the fixture. Each test starts from the harness's account with the empty
// "Files" room.
class AccountListerTest : public SyncHarness
{
protected:
    // A room "Files" with a folder tree and documents, and a room "Notes".
    void seed()
    {
        // Builds Files/top.txt, Files/Inbox/a.txt and Files/Inbox/Deep/b.txt. The one-component
        // mkdir of "Notes" then makes a second room, holding n.txt.
        remote().mkdir(QStringLiteral("Files/Inbox"));
        remote().mkdir(QStringLiteral("Files/Inbox/Deep"));
        remote().write(QStringLiteral("Files/top.txt"), "top");
        remote().write(QStringLiteral("Files/Inbox/a.txt"), "a");
        remote().write(QStringLiteral("Files/Inbox/Deep/b.txt"), "b");
        remote().mkdir(QStringLiteral("Notes"));
        remote().write(QStringLiteral("Notes/n.txt"), "n");
    }

    // Documents without content (enough for listings), in a new folder.
    std::string folderWithDocuments(const std::string &name, int count)
    {
        // Adds the folder and documents through control() directly, not through remote(), so
        // nothing is written to the content store. The documents are named d0.txt, d1.txt and so
        // on.
        const std::string folderId = control().addFolder(filesRoomId(), name);
        for (int i = 0; i < count; ++i)
            control().addDocument(filesRoomId(), folderId, "d" + std::to_string(i) + ".txt",
                                  std::to_string(i));
        return folderId;
    }

    // The first documents page of a folder, as the double writes it.
    std::string firstPageOf(const std::string &folderId)
    {
        // Builds, under the model lock, the folder id, the room's current revision and the
        // folder's documents, serialized by the double's own writer. A fault can then serve this
        // body word for word as any page.
        webservice::ServiceModel &model = server().model();
        const auto guard = model.lock();
        const webservice::Room *room = model.room(filesRoomId());
        webservice::XmlWriter xml;
        xml.open("folder").leaf("id", folderId).leaf("revision", room->revision).open("content");
        const webservice::ModelXml writer = server().context().xml();
        for (const webservice::Document *document :
             room->tree.childDocuments(folderId, webservice::ParentType::Folder))
            writer.document(xml, *document);
        return xml.document();
    }

    std::vector<webservice::RecordedRequest> requests(const std::string &route)
    {
        return control().requests(route);
    }
};

TEST_F(AccountListerTest, AFreshEngineListsTheSeededAccountInFull)
{
    seed();
    // A full listing of a fresh engine must match the server and mark every room as listed.
    const VStatus status = engine().fullListing();
    ASSERT_TRUE(status.isOk()) << status.code();
    EXPECT_TRUE(listedEqualsServer());
    for (const RoomPtr &room : engine().listedContent()->rooms())
        EXPECT_TRUE(room->listed()) << room->name().toStdString();
}

TEST_F(AccountListerTest, ServerChangesArriveByEventsOnTheNextPartialListing)
{
    seed();
    ASSERT_TRUE(engine().fullListing().isOk());
    remote().write(QStringLiteral("Files/Inbox/new.txt"), "new");
    remote().setContents(QStringLiteral("Files/top.txt"), "top, second revision");
    remote().rename(QStringLiteral("Files/Inbox/a.txt"), QStringLiteral("renamed.txt"));
    remote().move(QStringLiteral("Files/Inbox/Deep"), QStringLiteral("Files"));
    remote().mkdir(QStringLiteral("Files/Later"));
    remote().remove(QStringLiteral("Notes/n.txt"));
    remote().copy(QStringLiteral("Files/top.txt"), QStringLiteral("Files/Later/copy.txt"), false);
    // Clears the requests so that only the partial listing's requests are counted, after seven
    // changes spread over both rooms.
    clearRequests();
    const VStatus status = engine().partialListing();
    ASSERT_TRUE(status.isOk()) << status.code();
    EXPECT_TRUE(listedEqualsServer());
    EXPECT_EQ(requestCount("events.list"), 2); // one room each, one page each
}

TEST_F(AccountListerTest, NoChangeAsksOnlyForTheRoomList)
{
    seed();
    ASSERT_TRUE(engine().fullListing().isOk());
    clearRequests();
    ASSERT_TRUE(engine().partialListing().isOk());
    // Without changes, the room list alone must show that no room needs its events.
    EXPECT_EQ(requestCounts(), (std::map<std::string, int>{{"rooms.list", 1}}));
    EXPECT_TRUE(listedEqualsServer());
}

// A room that the server's list holds in a form that cannot be read stays in
// the listing as it was last read, through listings by events and in full,
// beside the rooms that change; readable again, it catches up from there.
TEST_F(AccountListerTest, ARoomThatTurnsUnreadableStaysAsLastReadUntilReadableAgain)
{
    seed();
    ASSERT_TRUE(engine().fullListing().isOk());
    const RoomPtr notes = engine().listedContent()->findRoomByName(QStringLiteral("Notes"));
    ASSERT_TRUE(notes);
    const QString notesId = notes->id();
    webservice::RoomFlags flags;
    // A room whose service is empty is the form that cannot be read here.
    flags.service = std::string();
    control().setRoomFlags(notesId.toStdString(), flags);

    // The same checks run for a listing by events and then for a full one, in that order.
    const std::vector<std::pair<std::string, std::function<VStatus()>>> listings = {
        {"by events", [this] { return engine().partialListing(); }},
        {"in full", [this] { return engine().fullListing(); }},
    };
    for (const auto &[name, listing] : listings) {
        SCOPED_TRACE(name);
        const QString added = QString::fromStdString(name) + QStringLiteral(".txt");
        // Each pass adds a file to Files, so a readable room changes beside the unreadable one.
        remote().write(QStringLiteral("Files/") + added, "new");
        ASSERT_TRUE(listing().isOk());
        AccountContent &listed = *engine().listedContent();
        EXPECT_TRUE(listed.isUnreadableRoom(notesId));
        const RoomPtr kept = listed.findRoom(notesId);
        ASSERT_TRUE(kept);
        EXPECT_TRUE(kept->listed());
        EXPECT_TRUE(kept->rootFolder()->findFile(QStringLiteral("n.txt")));
        const RoomPtr files = listed.findRoomByName(QStringLiteral("Files"));
        ASSERT_TRUE(files);
        EXPECT_TRUE(files->rootFolder()->findFile(added));
    }

    // Restoring the service makes Notes readable again, and its new file must arrive by events.
    flags.service = std::string(Service);
    control().setRoomFlags(notesId.toStdString(), flags);
    remote().write(QStringLiteral("Notes/back.txt"), "back");
    ASSERT_TRUE(engine().partialListing().isOk());
    EXPECT_FALSE(engine().listedContent()->isUnreadableRoom(notesId));
    EXPECT_TRUE(listedEqualsServer());
}

// A room's rights (sub-folders, writing) come with every room list: a
// listing by events takes them as the list says, whether the room's content
// changed with them or not.
TEST_F(AccountListerTest, ARoomsRightsFollowTheRoomListAtEveryListingByEvents)
{
    seed();
    ASSERT_TRUE(engine().fullListing().isOk());
    const std::vector<std::pair<std::string, bool>> rows = {{"alone", false},
                                                            {"with a new document", true}};
    // allowed flips before each row, so the first row denies sub-folders and writing, and the
    // second grants both.
    bool allowed = true;
    for (const auto &[name, withDocument] : rows) {
        SCOPED_TRACE(name);
        allowed = !allowed;
        webservice::RoomFlags flags;
        flags.supportsSubfolders = allowed;
        flags.readonly = !allowed;
        control().setRoomFlags(filesRoomId(), flags);
        if (withDocument)
            remote().write(QStringLiteral("Files/") + QString::fromStdString(name), "new");
        ASSERT_TRUE(engine().partialListing().isOk());

        const RoomPtr files =
            engine().listedContent()->findRoom(QString::fromStdString(filesRoomId()));
        ASSERT_TRUE(files);
        const int rights = files->rootFolder()->flags();
        EXPECT_EQ((rights & FolderFlags::SupportsSubfolders) != 0, allowed);
        EXPECT_EQ((rights & FolderFlags::Writable) != 0, allowed);
        EXPECT_TRUE(listedEqualsServer());
    }
}

// A listing by events keeps every room's full listing: the next change costs
// its events again, not a listing of the rooms in full.
TEST_F(AccountListerTest, ThePassAfterAListingByEventsListsNoRoomInFull)
{
    seed();
    ASSERT_TRUE(engine().fullListing().isOk());
    remote().write(QStringLiteral("Notes/first.txt"), "first");
    ASSERT_TRUE(engine().partialListing().isOk());
    remote().write(QStringLiteral("Notes/second.txt"), "second");
    clearRequests();
    ASSERT_TRUE(engine().partialListing().isOk());
    EXPECT_TRUE(listedEqualsServer());
    // The room list twice, the changed room's events and its folder tree.
    EXPECT_EQ(requestCounts(), (std::map<std::string, int>{
                                   {"rooms.list", 2}, {"events.list", 1}, {"rooms.show", 1}}));
}

TEST_F(AccountListerTest, TwentyEventsAndThenThreeTakeTwoRequests)
{
    ASSERT_TRUE(engine().fullListing().isOk());
    const std::string folderId = control().addFolder(filesRoomId(), "Burst");
    // The folder and its 22 documents make 23 events, fetched as a page of twenty and then a page
    // of three.
    for (int i = 0; i < 22; ++i)
        control().addDocument(filesRoomId(), folderId, "e" + std::to_string(i), "x");
    clearRequests();
    ASSERT_TRUE(engine().partialListing().isOk());
    const auto pages = requests("events.list");
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_TRUE(listedEqualsServer());
}

TEST_F(AccountListerTest, AConnectionCutOnPageThreeOfARoomResumesAtPageThree)
{
    // 65 documents fill four pages of twenty. skipping(2) lets the first two page requests through
    // and fails the third with 502, so the saved state points at page 3.
    const std::string folderId = folderWithDocuments("Big", 65);
    // The gateway's answer when the service's connection broke.
    injectFaultOnPath("/folders/" + folderId, Fault::withStatus(502).skipping(2));
    const VStatus cut = engine().fullListing();
    ASSERT_EQ(cut.code(), VStatus::ServerOverload);
    ASSERT_NE(engine().lister().listingState(), nullptr);
    EXPECT_EQ(engine().lister().listingState()->page(), 3);

    clearRequests();
    // The resumed listing must start at page 3 and fetch only pages 3 and 4.
    ASSERT_TRUE(engine().fullListing().isOk());
    const auto pages = requests("folders.show");
    ASSERT_FALSE(pages.empty());
    const std::string *firstPage = pages.front().request.queryItem("page");
    ASSERT_NE(firstPage, nullptr);
    EXPECT_EQ(*firstPage, "3");
    EXPECT_EQ(pages.size(), 2u);              // pages 3 and 4
    EXPECT_EQ(requestCount("rooms.show"), 0); // no folder tree, root folder skipped
    EXPECT_TRUE(listedEqualsServer());
    EXPECT_TRUE(logText().contains(QStringLiteral("resuming full listing, page 3")));
}

TEST_F(AccountListerTest, ARevisionChangeInTheMiddleOfAListingGivesListingChanged)
{
    folderWithDocuments("Big", 25);
    // After each folders.show answer the room's revision rises, so the listing sees the room
    // change under it.
    injectFault("folders.show", Fault::after([this] { control().raiseRevision(filesRoomId()); }));
    const VStatus changed = engine().fullListing();
    EXPECT_EQ(changed.code(), VStatus::ListingChanged);
    const RoomPtr room = engine().listedContent()->findRoom(QString::fromStdString(filesRoomId()));
    ASSERT_NE(room, nullptr);
    // The changed room is left unlisted with an empty tree, and no resume state is kept.
    EXPECT_FALSE(room->listed());
    EXPECT_TRUE(room->rootFolder()->subFolders().isEmpty());
    EXPECT_EQ(engine().lister().listingState(), nullptr);

    ASSERT_TRUE(engine().fullListing().isOk());
    EXPECT_TRUE(listedEqualsServer());
}

TEST_F(AccountListerTest, EventsUnavailableGiveStatus21AndDropTheListing)
{
    seed();
    ASSERT_TRUE(engine().fullListing().isOk());
    remote().write(QStringLiteral("Files/x.txt"), "x");
    // A 501 from events.list gives EventsUnavailable and discards the whole listing.
    injectFault("events.list", Fault::withStatus(501));
    EXPECT_EQ(engine().partialListing().code(), VStatus::EventsUnavailable);
    EXPECT_EQ(engine().listedContent(), nullptr);
}

TEST_F(AccountListerTest, EventPagesThatDoNotAdvanceEndTheListing)
{
    ASSERT_TRUE(engine().fullListing().isOk());
    // The three folders give the room events, so the partial listing asks for them.
    for (int i = 0; i < 3; ++i)
        remote().mkdir(QStringLiteral("Files/f%1").arg(i));
    std::string body = "<events>";
    // Every page holds the same twenty deletions of one unknown document, so the listing makes no
    // progress. It must stop after the first page.
    for (int i = 0; i < 20; ++i)
        body += "<deletion><type>document</type><id>404</id><revision>1</revision></deletion>";
    body += "</events>";
    injectFault("events.list", Fault::withStatus(200, body).always());
    const VStatus status = engine().partialListing();
    EXPECT_EQ(status.code(), VStatus::ServerError);
    EXPECT_EQ(requestCount("events.list"), 1);
}

TEST_F(AccountListerTest, AFolderRepeatingItsPageEndsTheListing)
{
    // Twenty documents fill the first page, so the lister asks for a second. Getting the same page
    // again ends the listing with ServerError after two requests.
    const std::string folderId = folderWithDocuments("Loop", 20);
    // A server that ignores the page number: every page is the first one.
    injectFaultOnPath("/folders/" + folderId,
                      Fault::withStatus(200, firstPageOf(folderId)).always());
    const VStatus status = engine().fullListing();
    EXPECT_EQ(status.code(), VStatus::ServerError);
    EXPECT_EQ(requestCount("folders.show"), 2);
}

TEST_F(AccountListerTest, ANewFolderEventThatPutsAFolderInsideItselfIsRefused)
{
    seed();
    ASSERT_TRUE(engine().fullListing().isOk());
    AccountContent &model = *engine().listedContent();
    const FolderPtr root = model.findRoomByName(QStringLiteral("Files"))->rootFolder();
    const FolderPtr inbox = root->findSubFolder(QStringLiteral("Inbox"));
    ASSERT_TRUE(inbox);
    const FolderPtr deep = inbox->findSubFolder(QStringLiteral("Deep"));
    ASSERT_TRUE(deep);

    ServerNewContent event;
    event.type = ServerEventType::NewFolder;
    event.folder = Folder::create();
    event.folder->setId(inbox->id());
    event.folder->setName(QStringLiteral("Moved"));
    // The event names Inbox itself with Deep, its own child, as the new parent. Applying it would
    // make a cycle.
    event.folder->setParentId(deep->id());
    event.folder->setParentType(ParentType::Folder);

    // Refused as a move there is: the listing ends and the next one is full.
    EXPECT_FALSE(engine().lister().partialApplyUpdate(model, event));
    EXPECT_EQ(inbox->parentFolder(), root);
    EXPECT_EQ(inbox->name(), QStringLiteral("Inbox"));
    EXPECT_EQ(deep->parentFolder(), inbox);
    EXPECT_EQ(model.findFolder(inbox->id()), inbox);
}

} // namespace
