#pragma once

#include "app/ObjectThread.h"
#include "app/session/UserHandler.h"
#include "core/base/Logger.h"
#include "core/base/VPath.h"
#include "core/settings/Conf.h"
#include "tests/support/HangLimit.h"
#include "tests/support/QueuedSpy.h"
#include "tests/support/sync/ServerModifier.h"
#include "tools/peers/ServicePeers.h"

#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>

// The session on its own thread against the web-service double: two
// accounts ("ada" with a room "Files" holding a file, "bob" with a room
// "Notes"), settings that point at the double, and the program's folders
// under the test's own HOME. Tests talk to the session the way the windows
// do: queued invocations by name and its signals.
class SessionFixture : public ::testing::Test
{
protected:
    static constexpr const char *AdaEmail = "ada@example.com";
    static constexpr const char *AdaPassword = "correct horse";
    static constexpr const char *BobEmail = "bob@example.com";
    static constexpr const char *BobPassword = "battery staple";
    static constexpr const char *BobFacebookToken = "bob's facebook token";

    void SetUp() override;
    void TearDown() override;

    // Makes the session (reading the stored settings) and starts its thread.
    void startSession();
    UserHandler *session() { return holder_->object(); }
    // Runs f on the session's thread and returns when it has run.
    void onSessionThread(const std::function<void()> &f);

    // Queues the sign-in on the session's thread and waits for the status
    // of its connectFinished.
    VStatus signIn(const std::function<void(UserHandler *)> &request);
    VStatus signInWithStoredCredentials()
    {
        return signIn([](UserHandler *handler) { handler->connectUser(); });
    }
    VStatus signInAs(const QString &email, const QString &password);
    bool retryPending();
    // The spy caught a signal within the time. Signals that come from the
    // session's thread are awaited by their count, which the spy keeps
    // under its own lock.
    // The first emission is in (a QueuedSpy: on this thread).
    template <typename Spy> static bool arrived(Spy &spy, int timeoutMs = HangLimitMs)
    {
        return QTest::qWaitFor([&] { return !spy.isEmpty(); }, timeoutMs);
    }

    QString documentsRoot() const;
    QString parkedPlace(const QString &email, int userId) const;
    // Every file under root, by relative path, without our own hidden files.
    static std::map<QString, QByteArray> treeOf(const QString &root);
    // Waits until root holds the file with the bytes.
    bool waitForFile(const QString &path, const QByteArray &bytes, int timeoutMs = HangLimitMs);
    int requestCount(const std::string &route) const;
    std::vector<std::string> routes() const;
    QString logText() const;

    std::unique_ptr<ServicePeers> peers_;
    int adaId_ = 0;
    int bobId_ = 0;
    std::unique_ptr<ServerModifier> adaServer_;
    std::unique_ptr<ServerModifier> bobServer_;
    QTemporaryDir scratch_;
    QString logPath_;
    VPath paths_;
    std::unique_ptr<Conf> conf_;
    std::unique_ptr<Logger> logger_;
    std::unique_ptr<ObjectThread<UserHandler>> holder_;
};
