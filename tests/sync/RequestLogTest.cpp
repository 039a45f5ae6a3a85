// What the engine's request log holds of a real exchange with the double.
#include "tests/support/sync/SyncHarness.h"

namespace {

class RequestLogTest : public SyncHarness
{};

// A download ticket fetches content without a session: neither the ticket
// in the address nor the one in the header and the body may be logged.
TEST_F(RequestLogTest, APseudoDownloadLeavesNoTicketInTheLog)
{
    // Every request, as a debugging run writes them.
    engine().logger()->setLevel(0);
    content().faults().pseudoDownloads = true;
    remote().write(QStringLiteral("Files/a.txt"), "fetched through a ticket");
    startEngine();
    tick();
    ASSERT_TRUE(localEqualsServer());

    std::vector<std::string> tickets;
    for (const webservice::RecordedRequest &recorded : control().requests()) {
        if (recorded.route != "pseudo_downloads.fetch")
            continue;
        tickets.push_back(recorded.request.argument(0));
        tickets.push_back(recorded.request.header("X-Corvane-Ticket"));
    }
    ASSERT_FALSE(tickets.empty()) << "the download went through a ticket";
    const QString log = logText();
    ASSERT_TRUE(log.contains(QStringLiteral("pseudo_downloads"))) << "the request was logged";
    for (const std::string &ticket : tickets) {
        ASSERT_FALSE(ticket.empty());
        EXPECT_FALSE(log.contains(QString::fromStdString(ticket))) << ticket;
    }
}

} // namespace
