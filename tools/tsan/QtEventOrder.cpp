// Built into every program of a ThreadSanitizer build (CORVANE_TSAN), and
// only there.
//
// A queued call reaches its receiver through the receiving thread's event
// queue: the sender appends the event under a QMutex inside Qt and the
// receiving thread takes it out under the same mutex, so everything the
// sender did before the call comes before the receiver's slot. Qt is not
// built with ThreadSanitizer and its QMutex waits on a futex of its own
// (no pthread call the detector could see), so the detector sees none of
// that ordering: every value a sender writes before a queued call and its
// slot then reads (the call's own functor and arguments included) is
// reported as a race. Suppressing such reports would need a frame that our
// slots run beneath, and would hide real races in the slots with them.
//
// Instead this file tells the detector of the ordering itself, at the two
// ends of the queue:
// - the entries into Qt by which a queued call or event is sent (the
//   posting of an event, a functor or method invoked on an object, a
//   signal's emission, a deferred deletion) are defined here, release
//   the receiver's (or the sender's) ordering and go on into Qt. Being defined in the program,
//   they take the place of Qt's own for our code and for the Qt libraries
//   other than Qt Core. An invoked functor is wrapped so that its free,
//   on whichever thread drops the last reference, comes after its call;
// - Qt's event-notify callback, which runs on the receiving thread before
//   each event is delivered, acquires the receiver's ordering and, for a
//   queued call, the sender's.
// Nothing is ignored or suppressed: what a slot does afterwards is checked
// as before, against every thread that is not ordered before it.
//
// The end of a QThread is told the same way: the thread releases its order
// as Qt drops the thread's local values, after its last deferred deletion,
// and QThread::wait() and isFinished() acquire it when they see the end.
//
// The locks that Qt takes out of line are told as well: a QRecursiveMutex
// (QMutex tells of itself in Qt's header), the QMutex that a
// QWaitCondition releases and takes back while it waits, and a QSemaphore
// (a release comes before the acquire it lets through). The copies of a
// QFuture count their references to its results inside Qt, and whichever
// drops the last frees them: each drop is released, and the last acquires.
// A connection to a
// functor is made before each call through it, on whichever thread the
// signal is emitted, Qt's own threads included.
//
// Qt Core's own sends (its timers, its threads' signals) and its own locks
// call Qt's functions directly and stay unseen.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QFutureInterface>
#include <QObject>
#include <QRecursiveMutex>
#include <QSemaphore>
#include <QThread>
#include <QThreadStorage>
#include <QWaitCondition>

#include <dlfcn.h>
#include <sanitizer/tsan_interface.h>

namespace {

// Qt's function of that name, behind ours.
template <typename Function> Function qtFunction(const char *symbol)
{
    void *found = dlsym(RTLD_NEXT, symbol);
    if (!found)
        qFatal("ThreadSanitizer build: %s not found in Qt", symbol);
    return reinterpret_cast<Function>(found);
}

void *orderOf(const QObject *object)
{
    return const_cast<QObject *>(object);
}

// The head of Qt's queued-call event (QAbstractMetaCallEvent, a private
// class of Qt Core, the same in every Qt 6): the event, the signal's index
// and the sender.
struct QueuedCallHead : QEvent
{
    int signalId;
    const QObject *sender;
};

// A thread's end, as a waiter on it learns of it: QThread::wait() returns
// once the thread has run its last deferred deletions and dropped its
// thread-local values, and is woken inside Qt. The value below is dropped
// there, on the ending thread, and releases the thread's order; wait()
// acquires it. Every thread that delivers an event or calls a connection
// gets one.
class EndOfThread
{
public:
    explicit EndOfThread(QThread *thread)
        : thread_(thread)
    {}
    ~EndOfThread() { __tsan_release(thread_); }
    EndOfThread(const EndOfThread &) = delete;
    EndOfThread &operator=(const EndOfThread &) = delete;

private:
    QThread *thread_;
};

QThreadStorage<EndOfThread *> &endOfThread()
{
    static QThreadStorage<EndOfThread *> storage;
    return storage;
}

void markThreadEnd()
{
    if (!endOfThread().hasLocalData())
        endOfThread().setLocalData(new EndOfThread(QThread::currentThread()));
}

bool beforeDelivery(void **data)
{
    markThreadEnd();
    const auto *receiver = static_cast<QObject *>(data[0]);
    const auto *event = static_cast<QEvent *>(data[1]);
    __tsan_acquire(orderOf(receiver));
    if (event->type() == QEvent::MetaCall) {
        const QObject *sender = static_cast<const QueuedCallHead *>(event)->sender;
        if (sender)
            __tsan_acquire(orderOf(sender));
    }
    return false; // the event goes on to its receiver
}

// The functor of an invoked call, as Qt gets it: both threads drop their
// references to it by a count inside Qt, and whichever drops the last one
// frees it, possibly the sender's thread after the receiver's call. The
// call's end is released and the free acquires it.
class OrderedCall : public QtPrivate::QSlotObjectBase
{
public:
    explicit OrderedCall(QtPrivate::QSlotObjectBase *call)
        : QSlotObjectBase(&OrderedCall::impl)
        , call_(call)
    {}

private:
    static void impl(int which, QSlotObjectBase *self, QObject *receiver, void **args, bool *ret)
    {
        auto *that = static_cast<OrderedCall *>(self);
        switch (which) {
        case Call:
            that->call_->call(receiver, args);
            __tsan_release(that);
            break;
        case Compare:
            *ret = that->call_->compare(args);
            break;
        case Destroy:
            __tsan_acquire(that);
            that->call_->destroyIfLastRef();
            delete that;
            break;
        default:
            break;
        }
    }

    QtPrivate::QSlotObjectBase *call_;
};

// The slot of a connection made to a functor: Qt publishes the connection
// under its own lock and calls the slot, on the emitting thread, under that
// lock's order. The connection's making is released, and every call
// acquires it.
class ConnectedCall : public QtPrivate::QSlotObjectBase
{
public:
    explicit ConnectedCall(QtPrivate::QSlotObjectBase *call)
        : QSlotObjectBase(&ConnectedCall::impl)
        , call_(call)
    {}

private:
    static void impl(int which, QSlotObjectBase *self, QObject *receiver, void **args, bool *ret)
    {
        auto *that = static_cast<ConnectedCall *>(self);
        switch (which) {
        case Call:
            markThreadEnd();
            __tsan_acquire(that);
            that->call_->call(receiver, args);
            break;
        case Compare:
            *ret = that->call_->compare(args);
            break;
        case Destroy:
            that->call_->destroyIfLastRef();
            delete that;
            break;
        default:
            break;
        }
    }

    QtPrivate::QSlotObjectBase *call_;
};

[[maybe_unused]] const bool deliveryWatched =
    QInternal::registerCallback(QInternal::EventNotifyCallback, beforeDelivery);

} // namespace

void QCoreApplication::postEvent(QObject *receiver, QEvent *event, int priority)
{
    using Post = void (*)(QObject *, QEvent *, int);
    static const auto post = qtFunction<Post>("_ZN16QCoreApplication9postEventEP7QObjectP6QEventi");
    __tsan_release(orderOf(receiver));
    post(receiver, event, priority);
}

bool QMetaObject::invokeMethodImpl(QObject *object, QtPrivate::QSlotObjectBase *slot,
                                   Qt::ConnectionType type, void *ret)
{
    using Invoke = bool (*)(QObject *, QtPrivate::QSlotObjectBase *, Qt::ConnectionType, void *);
    static const auto invoke = qtFunction<Invoke>(
        "_ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14"
        "ConnectionTypeEPv");
    auto *ordered = new OrderedCall(slot);
    __tsan_release(orderOf(object));
    return invoke(object, ordered, type, ret);
}

void QMetaObject::activate(QObject *sender, int signalIndex, void **argv)
{
    using Activate = void (*)(QObject *, int, void **);
    static const auto activate = qtFunction<Activate>("_ZN11QMetaObject8activateEP7QObjectiPPv");
    __tsan_release(orderOf(sender));
    activate(sender, signalIndex, argv);
}

void QMetaObject::activate(QObject *sender, const QMetaObject *meta, int localSignalIndex,
                           void **argv)
{
    using Activate = void (*)(QObject *, const QMetaObject *, int, void **);
    static const auto activate =
        qtFunction<Activate>("_ZN11QMetaObject8activateEP7QObjectPKS_iPPv");
    __tsan_release(orderOf(sender));
    activate(sender, meta, localSignalIndex, argv);
}

void QMetaObject::activate(QObject *sender, int signalOffset, int localSignalIndex, void **argv)
{
    using Activate = void (*)(QObject *, int, int, void **);
    static const auto activate = qtFunction<Activate>("_ZN11QMetaObject8activateEP7QObjectiiPPv");
    __tsan_release(orderOf(sender));
    activate(sender, signalOffset, localSignalIndex, argv);
}

bool QMetaObject::invokeMethod(QObject *object, const char *member, Qt::ConnectionType type,
                               QGenericReturnArgument ret, QGenericArgument val0,
                               QGenericArgument val1, QGenericArgument val2, QGenericArgument val3,
                               QGenericArgument val4, QGenericArgument val5, QGenericArgument val6,
                               QGenericArgument val7, QGenericArgument val8, QGenericArgument val9)
{
    using Invoke = bool (*)(QObject *, const char *, Qt::ConnectionType, QGenericReturnArgument,
                            QGenericArgument, QGenericArgument, QGenericArgument, QGenericArgument,
                            QGenericArgument, QGenericArgument, QGenericArgument, QGenericArgument,
                            QGenericArgument, QGenericArgument);
    static const auto invoke = qtFunction<Invoke>(
        "_ZN11QMetaObject12invokeMethodEP7QObjectPKcN2Qt14ConnectionTypeE22QGenericReturnArgument"
        "16QGenericArgumentS7_S7_S7_S7_S7_S7_S7_S7_S7_");
    __tsan_release(orderOf(object));
    return invoke(object, member, type, ret, val0, val1, val2, val3, val4, val5, val6, val7, val8,
                  val9);
}

void QObject::deleteLater()
{
    using DeleteLater = void (*)(QObject *);
    static const auto deleteLater = qtFunction<DeleteLater>("_ZN7QObject11deleteLaterEv");
    __tsan_release(orderOf(this));
    deleteLater(this);
}

bool QThread::wait(QDeadlineTimer deadline)
{
    using Wait = bool (*)(QThread *, QDeadlineTimer);
    static const auto wait = qtFunction<Wait>("_ZN7QThread4waitE14QDeadlineTimer");
    const bool ended = wait(this, deadline);
    if (ended)
        __tsan_acquire(this);
    return ended;
}

bool QThread::isFinished() const
{
    using IsFinished = bool (*)(const QThread *);
    static const auto isFinished = qtFunction<IsFinished>("_ZNK7QThread10isFinishedEv");
    const bool finished = isFinished(this);
    if (finished)
        __tsan_acquire(const_cast<QThread *>(this));
    return finished;
}

bool QRecursiveMutex::tryLock(int timeout) QT_MUTEX_LOCK_NOEXCEPT
{
    using TryLock = bool (*)(QRecursiveMutex *, int);
    static const auto tryLock = qtFunction<TryLock>("_ZN15QRecursiveMutex7tryLockEi");
    __tsan_mutex_pre_lock(this, __tsan_mutex_try_lock);
    const bool locked = tryLock(this, timeout);
    __tsan_mutex_post_lock(
        this, locked ? __tsan_mutex_try_lock : __tsan_mutex_try_lock | __tsan_mutex_try_lock_failed,
        0);
    return locked;
}

void QRecursiveMutex::unlock() noexcept
{
    using Unlock = void (*)(QRecursiveMutex *);
    static const auto unlock = qtFunction<Unlock>("_ZN15QRecursiveMutex6unlockEv");
    __tsan_mutex_pre_unlock(this, 0);
    unlock(this);
    __tsan_mutex_post_unlock(this, 0);
}

namespace {

// Tells of the mutex that a wait releases and takes back inside Qt.
template <typename Wait> bool waitReleasing(QMutex *mutex, Wait wait)
{
    __tsan_mutex_pre_unlock(mutex, 0);
    __tsan_mutex_post_unlock(mutex, 0);
    const bool woken = wait();
    __tsan_mutex_pre_lock(mutex, 0);
    __tsan_mutex_post_lock(mutex, 0, 0);
    return woken;
}

} // namespace

bool QWaitCondition::wait(QMutex *lockedMutex, QDeadlineTimer deadline)
{
    using Wait = bool (*)(QWaitCondition *, QMutex *, QDeadlineTimer);
    static const auto wait = qtFunction<Wait>("_ZN14QWaitCondition4waitEP6QMutex14QDeadlineTimer");
    return waitReleasing(lockedMutex, [&] { return wait(this, lockedMutex, deadline); });
}

bool QWaitCondition::wait(QMutex *lockedMutex, unsigned long time)
{
    using Wait = bool (*)(QWaitCondition *, QMutex *, unsigned long);
    static const auto wait = qtFunction<Wait>("_ZN14QWaitCondition4waitEP6QMutexm");
    return waitReleasing(lockedMutex, [&] { return wait(this, lockedMutex, time); });
}

QMetaObject::Connection QObject::connectImpl(const QObject *sender, void **signal,
                                             const QObject *receiver, void **slotPtr,
                                             QtPrivate::QSlotObjectBase *slot,
                                             Qt::ConnectionType type, const int *types,
                                             const QMetaObject *senderMetaObject)
{
    using Connect = QMetaObject::Connection (*)(const QObject *, void **, const QObject *, void **,
                                                QtPrivate::QSlotObjectBase *, Qt::ConnectionType,
                                                const int *, const QMetaObject *);
    static const auto connect =
        qtFunction<Connect>("_ZN7QObject11connectImplEPKS_PPvS1_S3_"
                            "PN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPKi"
                            "PK11QMetaObject");
    auto *connected = slot ? new ConnectedCall(slot) : nullptr;
    if (connected)
        __tsan_release(connected);
    return connect(sender, signal, receiver, slotPtr, connected, type, types, senderMetaObject);
}

void QSemaphore::release(int n)
{
    using Release = void (*)(QSemaphore *, int);
    static const auto release = qtFunction<Release>("_ZN10QSemaphore7releaseEi");
    __tsan_release(this);
    release(this, n);
}

void QSemaphore::acquire(int n)
{
    using Acquire = void (*)(QSemaphore *, int);
    static const auto acquire = qtFunction<Acquire>("_ZN10QSemaphore7acquireEi");
    acquire(this, n);
    __tsan_acquire(this);
}

bool QSemaphore::tryAcquire(int n)
{
    using TryAcquire = bool (*)(QSemaphore *, int);
    static const auto tryAcquire = qtFunction<TryAcquire>("_ZN10QSemaphore10tryAcquireEi");
    const bool acquired = tryAcquire(this, n);
    if (acquired)
        __tsan_acquire(this);
    return acquired;
}

bool QSemaphore::tryAcquire(int n, int timeout)
{
    using TryAcquire = bool (*)(QSemaphore *, int, int);
    static const auto tryAcquire = qtFunction<TryAcquire>("_ZN10QSemaphore10tryAcquireEii");
    const bool acquired = tryAcquire(this, n, timeout);
    if (acquired)
        __tsan_acquire(this);
    return acquired;
}

bool QFutureInterfaceBase::derefT() const noexcept
{
    using DerefT = bool (*)(const QFutureInterfaceBase *);
    static const auto derefT = qtFunction<DerefT>("_ZNK20QFutureInterfaceBase6derefTEv");
    // The copies of one future share one result store.
    const void *store = &resultStoreBase();
    __tsan_release(const_cast<void *>(store));
    const bool referenced = derefT(this);
    if (!referenced)
        __tsan_acquire(const_cast<void *>(store));
    return referenced;
}
