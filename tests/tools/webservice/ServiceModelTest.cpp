/*
 * Checks that the model finds a revision by its id in any room, not only the first: the document
 * lives in the second of two rooms, and a lookup gives its room, document and version, or a null
 * revision for an unknown id.
 */
#include "tools/webservice/model/ServiceModel.h"
#include "tools/webservice/control/WebServiceControl.h"

#include <gtest/gtest.h>

TEST(ServiceModel, FindsARevisionByIdInAnyRoom)
{
    webservice::WebServiceConfig config;
    config.https = false;
    webservice::WebServiceServer server(config);
    webservice::WebServiceControl control(server);
    const int user = control.addAccount({});
    control.addRoom(user, "First");
    const std::string room = control.addRoom(user, "Second");
    const std::string doc = control.addDocument(room, "", "a.txt", "one");
    const std::int64_t old = control.document(room, doc).current().id;
    const std::int64_t current = control.modifyDocument(room, doc, "two");

    // findRevision is called while the guard holds the model's lock; an id 1000 past the newest
    // matches nothing.
    auto guard = server.model().lock();
    const auto found = server.model().findRevision(old);
    ASSERT_NE(found.revision, nullptr);
    EXPECT_EQ(found.room->id, room);
    EXPECT_EQ(found.document->id, doc);
    EXPECT_EQ(found.revision->version, 1);
    EXPECT_EQ(server.model().findRevision(current).revision->version, 2);
    EXPECT_EQ(server.model().findRevision(current + 1000).revision, nullptr);
}
