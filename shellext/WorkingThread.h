#pragma once

#include "shellext/MenuItem.h"
#include "shellext/MenuQueryExchange.h"
#include "shellext/PendingAction.h"

#include <QList>
#include <QMutex>
#include <QStringList>
#include <QThread>
#include <QWaitCondition>

#include <stop_token>

class ComClient;

// The extension's one worker thread: keeps the connection to the program,
// polls its status about once a second and carries out the menu queries and
// actions that the file manager's thread hands over. It has no event loop;
// the file manager's thread never waits for it longer than a menu query's
// bound.
class WorkingThread : public QThread
{
    Q_OBJECT
public:
    static constexpr int MenuQueryWaitMs = 500;
    // What a menu shows of the program's items at most: items beyond are
    // left out, and a longer label is cut.
    static constexpr int MaxMenuItems = 16;
    static constexpr int MaxLabelLength = 256;
    // The longest a stop waits for the thread; it cuts every wait of the
    // worker short, so only a worker stuck outside them is left running.
    static constexpr int StopWaitMs = 3000;

    WorkingThread();
    ~WorkingThread() override;

    // Asks the loop to end and waits at most StopWaitMs; true when it ended.
    bool stop();

    // On the file manager's thread: the items for paths, or none when the
    // worker has not answered within MenuQueryWaitMs.
    QList<MenuItem> queryItems(const QStringList &paths);
    void queueAction(quint64 id, const QStringList &paths);
    bool statusOk() const;

    static QByteArray encodePaths(const QStringList &paths);
    // The items of a MENU_ITEMS reply, at most MaxMenuItems with labels of at
    // most MaxLabelLength; an incomplete item ends the list.
    static QList<MenuItem> decodeItems(const QByteArray &reply);

protected:
    void run() override;

private:
    static QString cutLabel(QByteArrayView utf8);

    void checkConnection();
    void processMenuQuery();
    void pollStatus();
    void processActions();

    bool stop_ = false;
    std::stop_source stopSource_;
    ComClient *client_ = nullptr;
    mutable QMutex mutex_;
    QWaitCondition wake_;
    bool statusOk_ = false;
    bool connected_ = false;
    QList<PendingAction> actions_;
    MenuQueryExchange queries_;
};
