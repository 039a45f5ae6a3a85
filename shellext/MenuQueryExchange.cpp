/*
 * Passes one menu query at a time between the host thread and the worker, under one mutex. post
 * stores the paths under a new ticket; the worker takes the query and answers it; waitForAnswer
 * returns the items only when the answer's ticket matches. A new post replaces a query that was
 * not yet taken, and each answer is handed out once.
 */
#include "shellext/MenuQueryExchange.h"

#include <QMutexLocker>

#include <utility>

quint64 MenuQueryExchange::post(const QStringList &paths)
{
    QMutexLocker lock(&mutex_);
    query_ = paths;
    // Tickets start at 1, so 0 means that no query or answer is pending.
    queryTicket_ = ++lastTicket_;
    return queryTicket_;
}

QList<MenuItem> MenuQueryExchange::waitForAnswer(quint64 ticket, QDeadlineTimer deadline)
{
    QMutexLocker lock(&mutex_);
    // Any answer wakes every waiter: one not for this ticket sends it back
    // to sleep until its deadline.
    while (answerTicket_ != ticket) {
        ++sleeps_;
        // A timed-out wait leaves the loop; the ticket is checked once more, because an answer may
        // still have matched.
        if (!answered_.wait(&mutex_, deadline))
            break;
    }
    if (answerTicket_ != ticket)
        return {};
    // Clearing the ticket makes a second wait for the same ticket time out instead of getting the
    // same items again.
    answerTicket_ = 0;
    return std::exchange(items_, {});
}

bool MenuQueryExchange::hasQuery() const
{
    QMutexLocker lock(&mutex_);
    return queryTicket_ != 0;
}

bool MenuQueryExchange::take(QStringList *paths, quint64 *ticket)
{
    QMutexLocker lock(&mutex_);
    if (queryTicket_ == 0)
        return false;
    *paths = std::exchange(query_, {});
    *ticket = std::exchange(queryTicket_, 0);
    return true;
}

void MenuQueryExchange::answer(quint64 ticket, const QList<MenuItem> &items)
{
    QMutexLocker lock(&mutex_);
    answerTicket_ = ticket;
    items_ = items;
    answered_.wakeAll();
}

int MenuQueryExchange::sleeps() const
{
    QMutexLocker lock(&mutex_);
    return sleeps_;
}
