// tsan-queue-probe <case>: for the ThreadSanitizer build only. Each case
// runs one exchange between an event loop and another thread:
// - the race cases have a slot, run from an event loop, write a plain field
//   that another thread reads with nothing ordering the two. The detector
//   must report the race with the slot's write (tests/tsan.supp must not
//   hide it). The thread that waits is the one that reads: the detector
//   drops a race whose earlier access has left its short history, and a
//   waiting loop fills that history;
// - the ordered cases pass values through queued calls, signals, Qt's
//   locks and thread ends only, as our code does. The detector must stay
//   quiet (Qt orders them, and tools/tsan/ shows it that ordering).

#include <QCoreApplication>
#include <QFuture>
#include <QObject>
#include <QProcess>
#include <QPromise>
#include <QRecursiveMutex>
#include <QSemaphore>
#include <QString>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace {

// A value of ours carried by a queued signal: Qt copies it on the sender's
// thread and the slot reads the copy on the receiver's.
struct Parcel
{
    int number = 0;
    std::string text;
};

} // namespace

Q_DECLARE_METATYPE(Parcel)

namespace {

class Target : public QObject
{
    Q_OBJECT
public:
    // Run from an event loop: writes the field, then lets the reader go on.
    void storeInSlot(int value)
    {
        field = value;
        fieldStored.store(true, std::memory_order_relaxed);
    }

    // Each on a cache line of its own: the detector keeps only a few
    // recent accesses for every 8 bytes, and the reader's many loads of a
    // flag sharing the field's 8 bytes can push the slot's write out of
    // them, so that the race goes unseen.
    alignas(64) int field = 0;
    alignas(64) std::atomic<bool> fieldStored{false};

public slots:
    void storeFromSignal(int value) { storeInSlot(value); }
    void takeParcel(const Parcel &parcel)
    {
        std::printf("parcel %d %s\n", parcel.number, parcel.text.c_str());
        std::fflush(stdout);
        QCoreApplication::quit();
    }
};

class Sender : public QObject
{
    Q_OBJECT
signals:
    void store(int value);
    void parcel(const Parcel &parcel);
};

// Reads the target's field on the calling thread once the slot has written
// it, with nothing that orders the two: the flag is relaxed. The read comes
// second, so the report names the slot as the earlier write.
int readOutsideSlot(Target &target)
{
    while (!target.fieldStored.load(std::memory_order_relaxed))
        std::this_thread::yield();
    return target.field;
}

// Runs the main thread's loop until it quits, then waits for the other
// thread.
int execThenJoin(std::thread &other)
{
    const int status = QCoreApplication::exec();
    other.join();
    return status;
}

void quitLater()
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                              Qt::QueuedConnection);
}

// A functor invoked on the main thread's loop races with a read on another
// thread.
int raceFromQueuedFunctor()
{
    Target target;
    std::thread other([&target] {
        QMetaObject::invokeMethod(
            &target, [&target] { target.storeInSlot(1); }, Qt::QueuedConnection);
        readOutsideSlot(target);
        quitLater();
    });
    return execThenJoin(other);
}

// A member slot reached by a queued signal races with a read on another
// thread.
int raceFromQueuedSignal()
{
    Target target;
    Sender sender;
    QObject::connect(&sender, &Sender::store, &target, &Target::storeFromSignal,
                     Qt::QueuedConnection);
    std::thread other([&] {
        emit sender.store(2);
        readOutsideSlot(target);
        quitLater();
    });
    return execThenJoin(other);
}

// A slot of an object living on a worker QThread races with a read on the
// main thread.
int raceInWorkerSlot()
{
    QThread worker;
    Target target;
    target.moveToThread(&worker);
    worker.start();
    QMetaObject::invokeMethod(
        &target, [&target] { target.storeInSlot(3); }, Qt::QueuedConnection);
    readOutsideSlot(target);
    worker.quit();
    worker.wait();
    return 0;
}

// Written on another thread before a queued functor, read by the functor.
int orderedByQueuedFunctor()
{
    Target target;
    std::thread other([&target] {
        target.field = 4;
        QMetaObject::invokeMethod(
            &target,
            [&target] {
                std::printf("field %d\n", target.field);
                QCoreApplication::quit();
            },
            Qt::QueuedConnection);
    });
    return execThenJoin(other);
}

// A value of ours, written and then sent by a queued signal from another
// thread, read in the slot.
int orderedBySignalArgument()
{
    Target target;
    Sender sender;
    QObject::connect(&sender, &Sender::parcel, &target, &Target::takeParcel, Qt::QueuedConnection);
    std::thread other([&sender] {
        Parcel parcel;
        parcel.number = 5;
        parcel.text = std::string(64, 'p');
        emit sender.parcel(parcel);
    });
    return execThenJoin(other);
}

// A worker's slot writes and then calls back to the main thread, which
// reads: the round trip of an object on a thread of its own.
int orderedByRoundTrip()
{
    QThread worker;
    QObject onWorker;
    onWorker.moveToThread(&worker);
    worker.start();
    int written = 0;
    QMetaObject::invokeMethod(
        &onWorker,
        [&written] {
            written = 6;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [&written] {
                    std::printf("written %d\n", written);
                    QCoreApplication::quit();
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    const int status = QCoreApplication::exec();
    worker.quit();
    worker.wait();
    return status;
}

// After a child process has been started, a value passed from the main
// thread to another under a std::mutex only (the flag is relaxed): the
// child must leave the detector's view of the parent's locks as it was.
int orderedByMutexAfterChildProcess()
{
    QProcess child;
    child.start(QStringLiteral("/bin/true"), {});
    if (!child.waitForFinished() || child.exitCode() != 0)
        return 3;
    std::mutex mutex;
    int passed = 0;
    std::atomic<bool> written{false};
    int seen = 0;
    std::thread other([&] {
        while (!written.load(std::memory_order_relaxed))
            std::this_thread::yield();
        const std::lock_guard lock(mutex);
        seen = passed;
    });
    {
        const std::lock_guard lock(mutex);
        passed = 7;
    }
    written.store(true, std::memory_order_relaxed);
    other.join();
    std::printf("seen %d\n", seen);
    return 0;
}

// A value passed from the main thread to another under a QRecursiveMutex
// only (the flag is relaxed).
int orderedByRecursiveMutex()
{
    QRecursiveMutex mutex;
    int passed = 0;
    std::atomic<bool> written{false};
    int seen = 0;
    std::thread other([&] {
        while (!written.load(std::memory_order_relaxed))
            std::this_thread::yield();
        const QMutexLocker lock(&mutex);
        seen = passed;
    });
    {
        const QMutexLocker lock(&mutex);
        const QMutexLocker again(&mutex);
        passed = 8;
    }
    written.store(true, std::memory_order_relaxed);
    other.join();
    std::printf("seen %d\n", seen);
    return 0;
}

// A value passed from the main thread to another through a QSemaphore.
int orderedBySemaphore()
{
    QSemaphore handedOver;
    int passed = 0;
    int seen = 0;
    std::thread other([&] {
        handedOver.acquire();
        seen = passed;
    });
    passed = 9;
    handedOver.release();
    other.join();
    std::printf("seen %d\n", seen);
    return 0;
}

// What a worker QThread did is read once wait() has seen the thread end.
int orderedByThreadWait()
{
    QThread worker;
    QObject onWorker;
    onWorker.moveToThread(&worker);
    worker.start();
    int written = 0;
    QMetaObject::invokeMethod(
        &onWorker,
        [&written] {
            written = 10;
            QThread::currentThread()->quit();
        },
        Qt::QueuedConnection);
    worker.wait();
    std::printf("written %d\n", written);
    return 0;
}

// A connection made while a thread runs, called when Qt emits the thread's
// own signal on that thread.
int orderedByConnectionOnQtThread()
{
    QThread worker;
    worker.start();
    int passed = 11;
    int seen = 0;
    QObject::connect(
        &worker, &QThread::finished, &worker, [&] { seen = passed; }, Qt::DirectConnection);
    worker.quit();
    worker.wait();
    std::printf("seen %d\n", seen);
    return 0;
}

// A future's result read on the main thread, freed with the promise's
// last reference on the thread that made it.
int orderedByFutureResult()
{
    std::atomic<bool> read{false};
    QFuture<std::string> future;
    std::atomic<bool> made{false};
    std::thread other([&] {
        QPromise<std::string> promise;
        future = promise.future();
        promise.start();
        promise.addResult(std::string(64, 'r'));
        promise.finish();
        made.store(true, std::memory_order_release);
        while (!read.load(std::memory_order_relaxed))
            std::this_thread::yield();
    });
    while (!made.load(std::memory_order_acquire))
        std::this_thread::yield();
    std::printf("result %zu\n", future.result().size());
    future = QFuture<std::string>();
    read.store(true, std::memory_order_relaxed);
    other.join();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qRegisterMetaType<Parcel>();
    const std::map<std::string, std::function<int()>> cases = {
        {"RaceFromQueuedFunctor", raceFromQueuedFunctor},
        {"RaceFromQueuedSignal", raceFromQueuedSignal},
        {"RaceInWorkerSlot", raceInWorkerSlot},
        {"OrderedByQueuedFunctor", orderedByQueuedFunctor},
        {"OrderedBySignalArgument", orderedBySignalArgument},
        {"OrderedByRoundTrip", orderedByRoundTrip},
        {"OrderedByMutexAfterChildProcess", orderedByMutexAfterChildProcess},
        {"OrderedByRecursiveMutex", orderedByRecursiveMutex},
        {"OrderedBySemaphore", orderedBySemaphore},
        {"OrderedByThreadWait", orderedByThreadWait},
        {"OrderedByConnectionOnQtThread", orderedByConnectionOnQtThread},
        {"OrderedByFutureResult", orderedByFutureResult},
    };
    const auto found = argc == 2 ? cases.find(argv[1]) : cases.end();
    if (found == cases.end()) {
        std::fprintf(stderr, "usage: tsan-queue-probe <case>\n");
        return 2;
    }
    return found->second();
}

#include "TsanQueueProbe.moc"
