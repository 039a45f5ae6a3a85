#pragma once

#include <QList>
#include <QObject>
#include <QTest>
#include <QVariant>

#include <type_traits>

// Records the emissions of a signal of an object that lives on another
// thread, on the thread that made the spy: the signal reaches the spy
// queued, so its list is written and read by that thread only. QSignalSpy
// records on the emitting thread, into the list the test reads meanwhile.
// Reads like QSignalSpy: a list of the emissions' arguments, in order; an
// emission is in the list once the spy's thread has handled its events.
class QueuedSpy : public QObject, public QList<QList<QVariant>>
{
public:
    template <typename Sender, typename... Args>
    QueuedSpy(const Sender *sender, void (Sender::*signal)(Args...))
    {
        QObject::connect(
            sender, signal, this,
            [this](Args... args) {
                append(QList<QVariant>{QVariant::fromValue(std::decay_t<Args>(args))...});
            },
            Qt::QueuedConnection);
    }

    // Handles the thread's events until a new emission is in, or the time
    // is up.
    bool wait(int timeoutMs)
    {
        const qsizetype before = size();
        return QTest::qWaitFor([&] { return size() > before; }, timeoutMs);
    }
};
