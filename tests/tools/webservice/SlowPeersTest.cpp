#include "tests/tools/WebServiceFixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {
// A raw TCP connection to the double that speaks as slowly as a test wants.
class RawPeer
{
public:
    explicit RawPeer(int port)
        : fd_(::socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ =
            ::connect(fd_, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    }
    ~RawPeer() { close(); }
    RawPeer(const RawPeer &) = delete;
    RawPeer &operator=(const RawPeer &) = delete;

    bool connected() const { return connected_; }
    void close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    bool send(const std::string &bytes)
    {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    // True once the server has closed its end (read end or reset).
    // Whether the server closes the connection within waitMs; whatever it
    // still sends before that (the rest of an answer) is read and dropped.
    bool closedByServer(int waitMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd watched{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&watched, 1, int(left.count())) <= 0)
                return false;
            char bytes[512];
            const ssize_t read = ::recv(fd_, bytes, sizeof bytes, MSG_DONTWAIT);
            if (read == 0 || (read < 0 && errno != EAGAIN && errno != EINTR))
                return true;
        }
    }
    // The first bytes the server sends; empty when none come in time.
    std::string receive(int waitMs)
    {
        pollfd watched{fd_, POLLIN, 0};
        if (::poll(&watched, 1, waitMs) <= 0)
            return {};
        char bytes[512] = {};
        const ssize_t read = ::recv(fd_, bytes, sizeof bytes, MSG_DONTWAIT);
        return read > 0 ? std::string(bytes, static_cast<std::size_t>(read)) : std::string();
    }

private:
    int fd_;
    bool connected_ = false;
};

// A form as a urlencoded body.
std::string formBody(const WireClient::Items &fields)
{
    std::string body;
    for (const auto &[name, value] : fields) {
        for (const std::string *part : {&name, &value}) {
            for (const char c : *part) {
                if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
                    body += c;
                } else {
                    char escaped[4];
                    std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
                    body += escaped;
                }
            }
            body += part == &name ? '=' : '&';
        }
    }
    if (!body.empty())
        body.pop_back();
    return body;
}

// The start of a TLS record that announces far more than it will ever get.
const std::string tlsRecordStart = std::string("\x16\x03\x01\x40\x00", 5);

// Sends a byte every interval on each peer until stopped.
class Dribbler
{
public:
    explicit Dribbler(std::vector<std::unique_ptr<RawPeer>> &peers)
        : thread_([this, &peers] {
            while (!stop_) {
                for (auto &peer : peers)
                    peer->send("\x01");
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        })
    {}
    ~Dribbler()
    {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_ = false;
    std::thread thread_;
};

std::vector<std::unique_ptr<RawPeer>> openPeers(int port, int count, const std::string &first)
{
    std::vector<std::unique_ptr<RawPeer>> peers;
    for (int i = 0; i < count; ++i) {
        peers.push_back(std::make_unique<RawPeer>(port));
        EXPECT_TRUE(peers.back()->connected());
        if (!first.empty())
            peers.back()->send(first);
    }
    return peers;
}
} // namespace

class SlowPeersTest : public WebServiceFixture
{
protected:
    void configure(webservice::WebServiceConfig &config) override
    {
        config.requestReadMs = requestReadMs;
    }

    int requestReadMs = 1000;
};

TEST_F(SlowPeersTest, AHandshakeThatNeverEndsIsCutAtTheDeadline)
{
    auto slow = openPeers(server->port(), 3, tlsRecordStart);
    auto idle = openPeers(server->port(), 3, "");
    const Dribbler dribbler(slow);
    for (auto &peer : slow)
        EXPECT_TRUE(peer->closedByServer(15000)) << "a peer dribbling its handshake is cut";
    for (auto &peer : idle)
        EXPECT_TRUE(peer->closedByServer(15000)) << "a peer that never speaks is cut";
    EXPECT_EQ(signedInClient()->get("/corvane/api/rooms").status, 200);
}

TEST_F(SlowPeersTest, AnAnsweredPeerHasTheWholeLimitForItsNextRequest)
{
    // A request whose handling takes longer than the limit is not cut.
    auto client = signedInClient();
    control->addRoom(userId, "Team");
    control->inject("rooms.list", webservice::Fault::hang());
    std::thread release([this] {
        EXPECT_TRUE(control->waitForHanging(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        control->releaseHangs();
    });
    EXPECT_EQ(client->get("/corvane/api/rooms").status, 200);
    // The same connection, idle for less than the limit, is still served.
    EXPECT_EQ(client->get("/corvane/api/rooms").status, 200);
    release.join();
}

class PoolRoomTest : public SlowPeersTest
{
protected:
    PoolRoomTest() { requestReadMs = 0; }
};

TEST_F(PoolRoomTest, ManySlowPeersDoNotStarveOthers)
{
    // Without a read deadline each of these holds a worker for as long as it dribbles.
    auto slow = openPeers(server->port(), 24, tlsRecordStart);
    const Dribbler dribbler(slow);
    auto idle = openPeers(server->port(), 100, "");
    auto client = newClient();
    client->setTimeoutMs(15000);
    EXPECT_EQ(client->signIn(email, password).status, 200);
    EXPECT_EQ(client->get("/corvane/api/rooms").status, 200);
}

// Over plain http, so that a raw peer can send its request when it likes.
class LateFirstRequestTest : public WebServiceFixture
{
protected:
    void configure(webservice::WebServiceConfig &config) override
    {
        config.https = false;
        config.keepAliveSeconds = 1;
        config.requestReadMs = 30000;
    }
};

TEST_F(LateFirstRequestTest, ANewConnectionHasTheReadLimitForItsRequestNotTheIdleLimit)
{
    RawPeer peer(server->port());
    ASSERT_TRUE(peer.connected());
    // A client held up between its connect and its request for longer than
    // an idle kept-alive connection may wait.
    EXPECT_FALSE(peer.closedByServer(2500)) << "a new connection is cut at the idle limit";
    ASSERT_TRUE(peer.send("GET /corvane/api/rooms HTTP/1.1\r\nHost: localhost\r\n\r\n"));
    EXPECT_EQ(peer.receive(15000).substr(0, 9), "HTTP/1.1 ");
    // Answered, the connection is idle: it goes at the idle limit, long
    // before the read limit.
    EXPECT_TRUE(peer.closedByServer(15000)) << "an idle connection is kept past its limit";
}

struct LateCloseCase
{
    const char *name;
    // The peer closes its end once it sees the double's close, as a client
    // that goes to send its request again on a new connection does.
    bool peerLeaves;
};

// Over plain http with a single worker: a connection whose whole request is
// in waits for that worker, behind a request that hangs, until the double
// closes it for being late. The worker then still reads the request.
class LateCloseTest : public WebServiceFixture, public ::testing::WithParamInterface<LateCloseCase>
{
protected:
    void configure(webservice::WebServiceConfig &config) override
    {
        config.https = false;
        config.maxWorkers = 1;
        // Long enough for the request that holds the worker to be read in
        // time on a loaded machine.
        config.requestReadMs = 2000;
    }
};

TEST_P(LateCloseTest, ARequestReadFromAConnectionClosedForBeingLateIsNotServed)
{
    control->inject("services.list", webservice::Fault::hang());
    RawPeer holder(server->port());
    ASSERT_TRUE(holder.send("GET /corvane/api/services HTTP/1.1\r\nHost: localhost\r\n\r\n"));
    ASSERT_TRUE(control->waitForHanging(1));

    // A one-shot fault for the sign-up that gets an answer.
    control->inject("accounts.create", webservice::Fault::withStatus(503));
    const WireClient::Items fields = {
        {"user[country_code]", "FR"},  {"user[email]", "marie@example.com"},
        {"user[firstname]", "Marie"},  {"user[lastname]", "Curie"},
        {"user[locale]", "fr"},        {"user[opt_in]", "false"},
        {"user[password]", "radium88"}};
    const std::string form = formBody(fields);
    RawPeer late(server->port());
    ASSERT_TRUE(late.connected());
    ASSERT_TRUE(late.send("POST /corvane/api/accounts HTTP/1.1\r\nHost: localhost\r\n"
                          "Content-Type: application/x-www-form-urlencoded\r\n"
                          "Content-Length: " +
                          std::to_string(form.size()) + "\r\n\r\n" + form));
    ASSERT_TRUE(late.closedByServer(15000)) << "a connection kept waiting is not closed";
    if (GetParam().peerLeaves)
        late.close();

    control->releaseHangs();
    EXPECT_EQ(holder.receive(15000).substr(0, 12), "HTTP/1.1 200");
    // Frees the worker: the late connection's turn comes, then the next one's.
    holder.close();
    auto client = newClient();
    client->setTimeoutMs(15000);
    EXPECT_EQ(client->post("/corvane/api/accounts", fields).status, 503)
        << "the late request used up the fault";
    EXPECT_EQ(client->post("/corvane/api/accounts", fields).status, 200)
        << "the late request made the account";
    const auto recorded = control->requests("accounts.create");
    ASSERT_EQ(recorded.size(), 2u) << "the late request was served";
    EXPECT_EQ(recorded[0].fault, "status");
}

INSTANTIATE_TEST_SUITE_P(Peers, LateCloseTest,
                         ::testing::Values(LateCloseCase{"PeerStays", false},
                                           LateCloseCase{"PeerLeaves", true}),
                         [](const ::testing::TestParamInfo<LateCloseCase> &param) {
                             return std::string(param.param.name);
                         });
