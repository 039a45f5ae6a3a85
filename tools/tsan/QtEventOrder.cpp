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
//   signal's emission) are defined here, release the receiver's (or the
//   sender's) ordering and go on into Qt. Being defined in the program,
//   they take the place of Qt's own for our code and for the Qt libraries
//   other than Qt Core. An invoked functor is wrapped so that its free,
//   on whichever thread drops the last reference, comes after its call;
// - Qt's event-notify callback, which runs on the receiving thread before
//   each event is delivered, acquires the receiver's ordering and, for a
//   queued call, the sender's.
// Nothing is ignored or suppressed: what a slot does afterwards is checked
// as before, against every thread that is not ordered before it.
//
// Qt Core's own sends (its timers, its threads' signals) call Qt's
// functions directly and stay unseen.

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <dlfcn.h>

extern "C" void __tsan_acquire(void *address);
extern "C" void __tsan_release(void *address);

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

bool beforeDelivery(void **data)
{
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
