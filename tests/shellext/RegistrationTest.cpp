/*
 * Checks the extension's registration through the test host, with XDG config folders redirected
 * into a temporary tree. System-wide and per-user records therefore land in separate
 * shell-classes.ini files. The host gets the folders through its environment, and this process
 * sets them too, so the approval file and records it reads are the ones the host wrote. The tests
 * cover install and removal for all users or one user chosen by the command line, refusal when the
 * approval cannot be written, the rebuild of stale keys on a second registration, and removal by
 * install false.
 */
#include "shellext/Corvext.h"
#include "shellext/Registrar.h"
#include "tests/shellext/ExtensionHost.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>

namespace {
const QString ClassId = QStringLiteral(CORVEXT_CLSID_CVMENU);
const QString HandlerKey = QStringLiteral("Directory/ShellEx/ContextMenuHandlers/CVMenu/Default");

class RegistrationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString base = TestEnvironment::makeDir("registration");
        system_ = base + "/etc-xdg";
        user_ = base + "/config";
        // The host's system search path keeps /etc/xdg after the test folder, while this process
        // sees the test folder only. Writes from either side therefore go under system_.
        environment_.insert("XDG_CONFIG_DIRS", system_ + ":/etc/xdg");
        environment_.insert("XDG_CONFIG_HOME", user_);
        qputenv("XDG_CONFIG_DIRS", QFile::encodeName(system_));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(user_));
    }

    HostRun host(const QStringList &arguments)
    {
        return runHost(arguments, CORVEXT_HOST, environment_);
    }

    QString classesValue(const QString &folder, const QString &key) const
    {
        // A missing file or key reads as an empty string, which is how removed records are
        // checked.
        return QSettings(folder + "/corvane/shell-classes.ini", QSettings::IniFormat)
            .value(key)
            .toString();
    }

    QString system_;
    QString user_;
    QProcessEnvironment environment_ = QProcessEnvironment::systemEnvironment();
};

TEST_F(RegistrationTest, InstallForAllUsersWritesApprovalAndClassRecords)
{
    // Install without a command line means all users: records go to the system file and the
    // approval is written, while no per-user file is created.
    const HostRun run = host({"--install", "1", "--is-registered"});
    EXPECT_EQ(run.result("install"), CORVEXT_S_OK);
    EXPECT_EQ(run.result("registered"), 1);
    EXPECT_EQ(classesValue(system_, HandlerKey), ClassId);
    EXPECT_EQ(classesValue(system_, "AllFiles/ShellEx/ContextMenuHandlers/CVMenu/Default"),
              ClassId);
    EXPECT_EQ(classesValue(system_, "CLSID/" + ClassId + "/InprocServer32/Default"),
              QString(CORVEXT_LIBRARY_FILE));
    EXPECT_EQ(QSettings(Registrar::approvalFile(), QSettings::IniFormat)
                  .value("Approved/" + ClassId)
                  .toString(),
              "CVMenu");
    EXPECT_FALSE(QFile::exists(user_ + "/corvane/shell-classes.ini"));

    const HostRun removed = host({"--install", "0", "--is-registered"});
    EXPECT_EQ(removed.result("install"), CORVEXT_S_OK);
    EXPECT_EQ(removed.result("registered"), 0);
    EXPECT_TRUE(classesValue(system_, HandlerKey).isEmpty());
}

TEST_F(RegistrationTest, CommandLineUserInAnyCaseRegistersForThisUserOnly)
{
    struct Case
    {
        const char *cmdLine;
        bool perUser;
    };
    // Only the exact word "user", in any case, selects per-user registration; "users" and "use"
    // fall back to all users.
    const Case cases[] = {{"user", true}, {"USER", true}, {"users", false}, {"use", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cmdLine);
        const HostRun run = host({"--install", "1", "--cmdline", c.cmdLine});
        EXPECT_EQ(run.result("install"), CORVEXT_S_OK);
        EXPECT_EQ(classesValue(user_, HandlerKey) == ClassId, c.perUser);
        EXPECT_EQ(classesValue(system_, HandlerKey) == ClassId, !c.perUser);
        // Each case removes with its own command line and checks both files empty, so no record
        // carries into the next case.
        host({"--install", "0", "--cmdline", c.cmdLine});
        EXPECT_TRUE(classesValue(user_, HandlerKey).isEmpty());
        EXPECT_TRUE(classesValue(system_, HandlerKey).isEmpty());
    }
}

TEST_F(RegistrationTest, UserWhoMayNotWriteTheApprovalIsRefusedAndNothingStays)
{
    // A file where the system folder should be: not even root can write there.
    QFile blocker(system_);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // A per-user install still needs the approval in the system folder; it is refused, and no
    // per-user record is left behind.
    const HostRun run = host({"--install", "1", "--cmdline", "user", "--is-registered"});
    EXPECT_EQ(run.result("install"), CORVEXT_E_ACCESSDENIED);
    EXPECT_EQ(run.result("registered"), 0);
    EXPECT_TRUE(classesValue(user_, HandlerKey).isEmpty());
    EXPECT_EQ(host({"--register"}).result("register"), CORVEXT_E_ACCESSDENIED);
    // Unregistration does not fail on account of the approval.
    EXPECT_EQ(host({"--unregister"}).result("unregister"), CORVEXT_S_OK);
}

TEST_F(RegistrationTest, SecondRegistrationRebuildsTheClassKeys)
{
    ASSERT_EQ(host({"--register"}).result("register"), CORVEXT_S_OK);
    {
        QSettings classes(system_ + "/corvane/shell-classes.ini", QSettings::IniFormat);
        classes.setValue("CLSID/" + ClassId + "/Stale/Default", "old");
        classes.setValue("Directory/ShellEx/ContextMenuHandlers/CVMenu/Extra", "old");
        classes.setValue("Directory/ShellEx/ContextMenuHandlers/Other/Default", "kept");
    }
    // Registering again drops the keys under the extension's own class and handler, including the
    // planted stale ones, and leaves other handlers' keys alone.
    ASSERT_EQ(host({"--register"}).result("register"), CORVEXT_S_OK);
    EXPECT_TRUE(classesValue(system_, "CLSID/" + ClassId + "/Stale/Default").isEmpty());
    EXPECT_TRUE(
        classesValue(system_, "Directory/ShellEx/ContextMenuHandlers/CVMenu/Extra").isEmpty());
    EXPECT_EQ(classesValue(system_, "Directory/ShellEx/ContextMenuHandlers/Other/Default"), "kept");
    EXPECT_EQ(classesValue(system_, HandlerKey), ClassId);
}

TEST_F(RegistrationTest, InstallFalseWithoutCommandLineUnregisters)
{
    ASSERT_EQ(host({"--register"}).result("register"), CORVEXT_S_OK);
    const HostRun run = host({"--install", "0", "--is-registered"});
    EXPECT_EQ(run.result("install"), CORVEXT_S_OK);
    EXPECT_EQ(run.result("registered"), 0);
}
} // namespace
