#pragma once

#include "shellext/MenuItem.h"

#include <QDeadlineTimer>
#include <QList>
#include <QMutex>
#include <QStringList>
#include <QWaitCondition>

// Hands one menu query at a time from the file manager's thread to the
// worker and the worker's answer back. Each query has a ticket, so a waiter
// takes only the answer to its own query: a late answer to an earlier
// selection, or any other wake-up, leaves it waiting until its deadline.
class MenuQueryExchange
{
public:
    // File manager's side. A query that the worker has not yet taken is
    // replaced; the ticket names the new one.
    quint64 post(const QStringList &paths);
    // The items answering ticket, or none when the worker failed or did not
    // answer before deadline.
    QList<MenuItem> waitForAnswer(quint64 ticket, QDeadlineTimer deadline);

    // Worker's side.
    bool hasQuery() const;
    // Takes the waiting query; false when there is none.
    bool take(QStringList *paths, quint64 *ticket);
    // Items for the query of ticket; none when the program did not answer.
    void answer(quint64 ticket, const QList<MenuItem> &items);

    // How many times a waiter went to sleep for an answer, over the
    // exchange's life: one more each time a wake-up was not for it.
    int sleeps() const;

private:
    mutable QMutex mutex_;
    QWaitCondition answered_;
    quint64 lastTicket_ = 0;
    QStringList query_;
    quint64 queryTicket_ = 0;
    quint64 answerTicket_ = 0;
    QList<MenuItem> items_;
    int sleeps_ = 0;
};
