/*
 * Checks that the shared value types can cross threads through queued connections once
 * registerSharedMetaTypes has run. A ValueSender in the test thread emits to a ValueWorker moved
 * into its own QThread. The worker's slots re-emit each value together with the thread they ran
 * on. Those signals are forwarded, queued again, to a second worker that stays in the test thread,
 * where QSignalSpy waits for them. Further tests check registration by name, default-constructed
 * values and countryCodeFromLocaleName.
 */
#include "core/base/SharedTypes.h"
#include "core/base/VStatus.h"

#include <QMetaType>
#include <QObject>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

// A worker in its own thread: it receives the values through queued
// connections and sends back what it got, with the thread it ran on.
class ValueWorker : public QObject
{
    Q_OBJECT

public slots:
    void takeStatus(const VStatus &status) { emit gotStatus(status, QThread::currentThread()); }
    void takeAction(const ControlSyncAction &action)
    {
        emit gotAction(action, QThread::currentThread());
    }
    void takeInfo(const ControlSyncInfo &info) { emit gotInfo(info, QThread::currentThread()); }
    // No signal is connected to this slot. It is reached only through QMetaObject::invokeMethod by
    // name, so its name must stay as the test spells it.
    void registerUser(const RegisterOptions &options)
    {
        emit gotOptions(options, QThread::currentThread());
    }

signals:
    // The signals take their values by value, so each queued delivery carries its own copy.
    void gotStatus(VStatus status, QThread *thread);
    void gotAction(ControlSyncAction action, QThread *thread);
    void gotInfo(ControlSyncInfo info, QThread *thread);
    void gotOptions(RegisterOptions options, QThread *thread);
};

class ValueSender : public QObject
{
    Q_OBJECT

signals:
    void status(VStatus status);
    void action(ControlSyncAction action);
    void info(ControlSyncInfo info);
};

namespace {

class QueuedValues : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Queued connections copy their arguments through the meta-type system, so the types must
        // be registered before anything is emitted.
        registerSharedMetaTypes();
        // The worker is moved before the thread starts, so its slots run in thread_ and not in the
        // test thread.
        worker_.moveToThread(&thread_);
        thread_.start();
        QObject::connect(&sender_, &ValueSender::status, &worker_, &ValueWorker::takeStatus);
        QObject::connect(&sender_, &ValueSender::action, &worker_, &ValueWorker::takeAction);
        QObject::connect(&sender_, &ValueSender::info, &worker_, &ValueWorker::takeInfo);
        // The answers come back to an object of this thread, queued again, so
        // that the spies record them here.
        QObject::connect(&worker_, &ValueWorker::gotStatus, &back_, &ValueWorker::gotStatus);
        QObject::connect(&worker_, &ValueWorker::gotAction, &back_, &ValueWorker::gotAction);
        QObject::connect(&worker_, &ValueWorker::gotInfo, &back_, &ValueWorker::gotInfo);
        QObject::connect(&worker_, &ValueWorker::gotOptions, &back_, &ValueWorker::gotOptions);
    }

    // The thread is stopped and joined before the members are destroyed. thread_ is declared last,
    // so it is destroyed first, and destroying a QThread that is still running is fatal.
    void TearDown() override
    {
        thread_.quit();
        thread_.wait();
    }

    ValueSender sender_;
    ValueWorker worker_;
    // back_ stays in the test thread and is only a target for forwarding. Its own slots are never
    // called.
    ValueWorker back_;
    QThread thread_;
};

TEST_F(QueuedValues, StatusCrossesThreadsWholeAndAsACopy)
{
    QSignalSpy back(&back_, &ValueWorker::gotStatus);
    VStatus sent(VStatus::NetworkError, 28, QStringLiteral("timeout \u00e9"));
    // The value is overwritten right after the emit, so the received fields prove the receiver got
    // a copy taken at emit time.
    emit sender_.status(sent);
    // The sender's value may change at once: the receiver has its own copy.
    sent = VStatus(VStatus::Ok, QString());
    // wait() runs the test thread's event loop, which lets the forwarded signal arrive, and gives
    // up after ten seconds.
    ASSERT_TRUE(back.wait(10000));
    const auto received = back.takeFirst();
    const VStatus status = received.at(0).value<VStatus>();
    EXPECT_EQ(status.code(), VStatus::NetworkError);
    EXPECT_EQ(status.detail(), 28);
    EXPECT_EQ(status.message(), QStringLiteral("timeout \u00e9"));
    // The second argument is the thread the slot ran in. Matching thread_ shows the call was
    // queued to the worker.
    EXPECT_EQ(received.at(1).value<QThread *>(), &thread_);
}

TEST_F(QueuedValues, ActionAndInfoCrossThreads)
{
    QSignalSpy actions(&back_, &ValueWorker::gotAction);
    QSignalSpy infos(&back_, &ValueWorker::gotInfo);
    ControlSyncAction action;
    action.type = ControlSyncAction::Upload;
    action.path = QStringLiteral("/home/u/Corvane/Photos/a.jpg");
    action.target = QStringLiteral("Photos");
    ControlSyncInfo info;
    info.values.insert(QStringLiteral("Photos"), QStringLiteral("flickr"));
    info.values.insert(QStringLiteral("Notes"), QStringLiteral("evernote"));
    emit sender_.action(action);
    emit sender_.info(info);

    ASSERT_TRUE(actions.wait(10000));
    const auto gotAction = actions.takeFirst().at(0).value<ControlSyncAction>();
    EXPECT_EQ(gotAction.type, ControlSyncAction::Upload);
    EXPECT_EQ(gotAction.path, action.path);
    EXPECT_EQ(gotAction.target, action.target);

    // Both values were emitted together, so the first wait may already have delivered the info.
    // Waiting again on a filled spy would wait for a second signal and time out.
    if (infos.isEmpty()) {
        ASSERT_TRUE(infos.wait(10000));
    }
    const auto gotInfo = infos.takeFirst().at(0).value<ControlSyncInfo>();
    // info.type was never set, so this checks that its default value survives the trip.
    EXPECT_EQ(gotInfo.type, ControlSyncInfo::RoomList);
    EXPECT_EQ(gotInfo.values, info.values);
}

TEST_F(QueuedValues, RegisterOptionsThroughAnInvocationByName)
{
    QSignalSpy back(&back_, &ValueWorker::gotOptions);
    RegisterOptions options;
    options.firstName = QStringLiteral("Ana");
    options.lastName = QStringLiteral("Lima");
    options.email = QStringLiteral("ana@example.org");
    options.password = QStringLiteral("pw");
    options.emailOptin = true;
    options.countryCode = QStringLiteral("BR");
    // Q_ARG names the type by its string, so this returns false unless a slot called registerUser
    // taking RegisterOptions exists and the type is registered.
    ASSERT_TRUE(QMetaObject::invokeMethod(&worker_, "registerUser", Qt::QueuedConnection,
                                          Q_ARG(RegisterOptions, options)));
    ASSERT_TRUE(back.wait(10000));
    const auto received = back.takeFirst();
    const auto got = received.at(0).value<RegisterOptions>();
    EXPECT_EQ(got.firstName, options.firstName);
    EXPECT_EQ(got.lastName, options.lastName);
    EXPECT_EQ(got.email, options.email);
    EXPECT_EQ(got.password, options.password);
    // The coupon was never set and must arrive empty, not filled with some other field.
    EXPECT_TRUE(got.coupon.isEmpty());
    EXPECT_TRUE(got.emailOptin);
    EXPECT_EQ(got.countryCode, options.countryCode);
    EXPECT_EQ(received.at(1).value<QThread *>(), &thread_);
}

TEST(SharedTypes, RegisteredUnderTheirOwnNames)
{
    registerSharedMetaTypes();
    // Looks up each type by the plain name that string-based invocations use. It must be valid,
    // and it must be able to make and destroy a default value.
    for (const char *name :
         {"VStatus", "RegisterOptions", "ControlSyncAction", "ControlSyncInfo"}) {
        const QMetaType type = QMetaType::fromName(name);
        ASSERT_TRUE(type.isValid()) << name;
        // The meta-type system makes empty values with the default constructor.
        void *value = type.create();
        EXPECT_NE(value, nullptr) << name;
        type.destroy(value);
    }
    // A QVariant built from the meta-type holds a default-constructed value, which for VStatus
    // must be Ok.
    const VStatus empty = QVariant(QMetaType::fromName("VStatus")).value<VStatus>();
    EXPECT_TRUE(empty.isOk());
    const auto action =
        QVariant(QMetaType::fromName("ControlSyncAction")).value<ControlSyncAction>();
    EXPECT_EQ(action.type, -1);
    EXPECT_TRUE(action.path.isEmpty() && action.target.isEmpty());
}

TEST(SharedTypes, CountryCodeFromLocaleName)
{
    const struct
    {
        const char *locale;
        const char *country;
    } cases[] = {{"fr_CA", "CA"},
                 {"en_US.UTF-8", "US.UTF-8"},
                 {"C", ""},
                 {"", ""},
                 {"sr_RS_Latn", "RS_Latn"}};
    for (const auto &c : cases)
        EXPECT_EQ(countryCodeFromLocaleName(QString::fromUtf8(c.locale)),
                  QString::fromUtf8(c.country))
            << c.locale;
}

} // namespace

#include "SharedTypesTest.moc"
