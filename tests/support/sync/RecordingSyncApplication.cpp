/*
 * Records each engine call to the application, tray and user handler as a text line in a list
 * guarded by a mutex. This lets calls from engine threads and reads from the test interleave.
 * Tests read the lines back through calls() or, filtered to notifications, through balloons().
 */
#include "tests/support/sync/RecordingSyncApplication.h"

#include <QMutexLocker>

RecordingSyncApplication::RecordingSyncApplication(VAccountPath *account)
    : account_(account)
{
    ISyncApplication::setInstance(this);
}

RecordingSyncApplication::~RecordingSyncApplication()
{
    // Clears the registration only while it is still this object's, so an instance made later
    // keeps its place.
    if (ISyncApplication::instance() == this)
        ISyncApplication::setInstance(nullptr);
}

QStringList RecordingSyncApplication::calls() const
{
    QMutexLocker locker(&mutex_);
    return calls_;
}

QStringList RecordingSyncApplication::balloons() const
{
    QStringList found;
    for (const QString &call : calls()) {
        // Strips the eight characters of "balloon " to leave the shown text.
        if (call.startsWith(QStringLiteral("balloon ")))
            found.append(call.mid(8));
    }
    return found;
}

void RecordingSyncApplication::clear()
{
    QMutexLocker locker(&mutex_);
    calls_.clear();
}

ISyncTray *RecordingSyncApplication::tray() const
{
    return const_cast<RecordingSyncApplication *>(this);
}

IUserHandler *RecordingSyncApplication::userHandler() const
{
    return const_cast<RecordingSyncApplication *>(this);
}

void RecordingSyncApplication::setProgress(qint64 done, qint64 total, int kind)
{
    progressDone = done;
    progressTotal = total;
    progressKind = kind;
    record(QStringLiteral("progress %1/%2 kind %3").arg(done).arg(total).arg(kind));
}

void RecordingSyncApplication::setProgressKind(int kind)
{
    progressKind = kind;
    record(QStringLiteral("progress kind %1").arg(kind));
}

void RecordingSyncApplication::displayNotificationTr(const QString &text, const QString &arg)
{
    QString shown = text;
    // The argument is substituted only when it is non-empty: "Saved %1" with "a.txt" records
    // "balloon Saved a.txt", and with no argument the text stays as given.
    if (!arg.isEmpty())
        shown = text.arg(arg);
    record(QStringLiteral("balloon ") + shown);
}

void RecordingSyncApplication::setProgressMessageTr(const QString &text, const QString &arg)
{
    record(QStringLiteral("tray setProgressMessageTr ") + (arg.isEmpty() ? text : text.arg(arg)));
}

void RecordingSyncApplication::setQuotaInfo(qint64 used, qint64 allowed)
{
    record(QStringLiteral("tray setQuotaInfo %1 %2").arg(used).arg(allowed));
}

void RecordingSyncApplication::setServiceReachable(bool reachable)
{
    record(QStringLiteral("tray setServiceReachable %1").arg(reachable ? "true" : "false"));
}

void RecordingSyncApplication::record(const QString &line)
{
    QMutexLocker locker(&mutex_);
    calls_.append(line);
}
