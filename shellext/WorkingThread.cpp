/*
 * Runs the extension's worker loop, which owns the connection client and serves the file manager's
 * thread. Each cycle reconnects if needed and answers one waiting menu query through
 * MenuQueryExchange. It then polls status with a GET_ROOT_PATH request, sends the queued actions
 * and sleeps up to a second unless woken. The file manager's side posts queries and queues
 * actions, then wakes the loop under mutex_. stop sets stop_, wakes the loop and requests the
 * client's stop token so its blocking waits end. Paths go out as a root followed by paths relative
 * to it.
 */
#include "shellext/WorkingThread.h"

#include "channel/ChannelSocketPath.h"
#include "channel/FunctionCode.h"
#include "shellext/ComClient.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QMutexLocker>

#include <cstring>

namespace {
// With no work, the loop wakes once a second, which paces the status poll.
constexpr int CycleWaitMs = 1000;
constexpr int ConnectRetryWaitMs = 100;
constexpr int StatusWaitMs = 5000;
constexpr int IdSize = int(sizeof(quint64));
constexpr char Separator = '/';
} // namespace

WorkingThread::WorkingThread() = default;

WorkingThread::~WorkingThread()
{
    // A running thread must not lose its object; the runtime keeps a worker
    // that outlives its stop instead of destroying it.
    if (!stop())
        wait();
}

bool WorkingThread::stop()
{
    {
        // stop_ is set and the wake sent under mutex_, so a loop that has just checked stop_
        // cannot start waiting after the wake and miss it.
        QMutexLocker lock(&mutex_);
        stop_ = true;
        wake_.wakeAll();
    }
    // This token reaches the client through setStopToken in run and cuts its waits short.
    stopSource_.request_stop();
    return wait(QDeadlineTimer(StopWaitMs));
}

void WorkingThread::run()
{
    // The client lives on the worker's stack; client_ points at it only while run executes and is
    // reset before the client is destroyed.
    ComClient client(ChannelSocketPath::ServerName);
    client.setStopToken(stopSource_.get_token());
    client_ = &client;
    // The sleep is skipped when a query or action is already waiting; the check and the wait
    // happen under mutex_, the same lock the wakers hold.
    forever
    {
        {
            QMutexLocker lock(&mutex_);
            if (stop_)
                break;
        }
        checkConnection();
        processMenuQuery();
        pollStatus();
        processActions();
        QMutexLocker lock(&mutex_);
        if (!stop_ && !queries_.hasQuery() && actions_.isEmpty())
            wake_.wait(&mutex_, CycleWaitMs);
    }
    // An item chosen just before the host quits still reaches the program.
    processActions();
    client_ = nullptr;
}

void WorkingThread::checkConnection()
{
    if (!client_->isConnected()) {
        client_->connect();
        // A connect attempt waits at most 100 ms, so an absent program delays each cycle only
        // briefly.
        client_->waitForConnected(ConnectRetryWaitMs);
    }
    // Logs only when the connection state changes.
    if (client_->isConnected() != connected_) {
        connected_ = client_->isConnected();
        qDebug() << "CovaMenu:" << (connected_ ? "now connected" : "now disconnected");
    }
}

void WorkingThread::processMenuQuery()
{
    QStringList paths;
    quint64 ticket = 0;
    if (!queries_.take(&paths, &ticket))
        return;
    QByteArray reply;
    // Bounded by MenuQueryWaitMs, the same bound the waiting thread uses.
    const bool ok = client_->channel().sendAndWait(int(FUNCTION_CODE::MENU_ITEMS),
                                                   encodePaths(paths), &reply, MenuQueryWaitMs);
    if (!ok)
        qDebug() << "CovaMenu:"
                 << "no reply from main process";
    // A failed request is answered with an empty list, so the waiter for this ticket gets no items
    // instead of waiting out its deadline.
    queries_.answer(ticket, ok ? decodeItems(reply) : QList<MenuItem>());
}

void WorkingThread::pollStatus()
{
    // The reply is discarded: status means only that the program answered within five seconds.
    const bool ok = client_->channel().sendAndWait(int(FUNCTION_CODE::GET_ROOT_PATH), QByteArray(),
                                                   nullptr, StatusWaitMs);
    QMutexLocker lock(&mutex_);
    statusOk_ = ok;
}

void WorkingThread::processActions()
{
    QList<PendingAction> actions;
    {
        QMutexLocker lock(&mutex_);
        // Swapping under the lock lets the sends run without holding mutex_; actions queued
        // meanwhile go out next cycle.
        actions.swap(actions_);
    }
    for (const PendingAction &action : std::as_const(actions)) {
        QByteArray data(IdSize, '\0');
        // Message layout: the 8-byte id in host byte order, then the encoded paths.
        std::memcpy(data.data(), &action.id, IdSize);
        data.append(encodePaths(action.paths));
        client_->channel().send(int(FUNCTION_CODE::MENU_ACTION), data);
    }
}

QList<MenuItem> WorkingThread::queryItems(const QStringList &paths)
{
    const quint64 ticket = queries_.post(paths);
    {
        // Under the loop's mutex, so that the wake cannot fall between the
        // loop's look at the query and its wait.
        QMutexLocker lock(&mutex_);
        wake_.wakeAll();
    }
    return queries_.waitForAnswer(ticket, QDeadlineTimer(MenuQueryWaitMs));
}

void WorkingThread::queueAction(quint64 id, const QStringList &paths)
{
    QMutexLocker lock(&mutex_);
    actions_.append(PendingAction{id, paths});
    wake_.wakeAll();
}

bool WorkingThread::statusOk() const
{
    QMutexLocker lock(&mutex_);
    return statusOk_;
}

QByteArray WorkingThread::encodePaths(const QStringList &paths)
{
    if (paths.isEmpty())
        return {};
    const QString &first = paths.first();
    // The root is the first path up to its first '/'; every path then loses root.size()+1
    // characters. For "/home/u/a" and "/home/u/b" the root is empty and the output is
    // "\nhome/u/a\nhome/u/b". A path equal to the root gives an empty line.
    const qsizetype at = first.indexOf(QLatin1Char(Separator));
    const QString root = at < 0 ? first : first.left(at);
    QByteArray out = root.toUtf8();
    for (const QString &path : paths) {
        out.append('\n');
        if (path != root)
            out.append(path.mid(root.size() + 1).toUtf8());
    }
    return out;
}

QList<MenuItem> WorkingThread::decodeItems(const QByteArray &reply)
{
    // The count byte is read as signed, so values 128 to 255 become negative and yield no items.
    const int count = reply.isEmpty() ? 0 : int(qint8(reply.at(0)));
    if (count <= 0)
        return {};
    // Layout: the count byte, count 8-byte ids, then newline-separated labels ending at the first
    // NUL; count 2 needs at least 17 bytes.
    const qsizetype labelsAt = 1 + qsizetype(IdSize) * count;
    if (reply.size() < labelsAt)
        return {};
    QByteArrayView labels = QByteArrayView(reply).sliced(labelsAt);
    if (const qsizetype nul = labels.indexOf('\0'); nul >= 0)
        labels.truncate(nul);
    QList<MenuItem> items;
    // For labels "Open\nEdit" with count 3, the loop takes "Open" and "Edit", then at becomes 10,
    // past the size of 9, and stops; a trailing newline instead yields one more empty label.
    for (qsizetype at = 0; items.size() < qMin(count, MaxMenuItems) && at <= labels.size();) {
        qsizetype end = labels.indexOf('\n', at);
        if (end < 0)
            end = labels.size();
        MenuItem item;
        // Id i is read at offset 1 + 8i; the labelsAt check keeps this inside the reply, since
        // items.size() < count.
        std::memcpy(&item.id, reply.constData() + 1 + qsizetype(IdSize) * items.size(), IdSize);
        item.label = cutLabel(labels.sliced(at, end - at));
        items.append(item);
        at = end + 1;
    }
    return items;
}

QString WorkingThread::cutLabel(QByteArrayView utf8)
{
    // No character takes more than 4 bytes: what is cut here lies past the
    // longest label anyway.
    QString label = QString::fromUtf8(utf8.first(qMin(utf8.size(), qsizetype(MaxLabelLength) * 4)));
    if (label.size() > MaxLabelLength) {
        label.truncate(MaxLabelLength);
        // A cut inside a surrogate pair would leave a lone high surrogate, so it is dropped and
        // the label keeps 255 units.
        if (label.back().isHighSurrogate())
            label.chop(1);
    }
    return label;
}
