#pragma once

#include "core/base/SharedTypes.h"

#include <QHash>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>

#include <optional>

class ComServer;
class Logger;

// Answers the file manager's extension: turns the right-clicked paths into
// menu items and the chosen item into an action for the sync engine.
//
// The user handler is reached by name only: its signals
// syncActionRequested(ControlSyncAction) and syncInfo(ControlSyncInfo), and
// an invokable "QString accountRootPath() const" that gives the signed-in
// account's root folder (empty when none) and is safe to call from any thread.
class ShellResponder : public QObject
{
    Q_OBJECT
public:
    ShellResponder(QObject *userHandler, Logger *logger);

    // MENU_ITEMS: request = encoded paths; reply = the items.
    bool buildMenu(const QByteArray &request, QByteArray &reply, quint64 connection);
    // MENU_ACTION: request = item id, then encoded paths. Only an item offered
    // to the same connection for the same paths is carried out.
    bool performCommand(const QByteArray &request, quint64 connection);

    static QStringList decodePaths(const QByteArray &encoded);
    // Far more paths than a selection in a file manager holds; a request
    // with more gets no items, and an action with more is not carried out.
    static constexpr qsizetype MaxSelectionPaths = 10000;
    // The paths of encoded, or nothing when they are more than maxPaths.
    static std::optional<QStringList> decodeAtMost(const QByteArray &encoded, qsizetype maxPaths);
    QString rootPath() const;

    static constexpr quint64 RefreshItemId = 0;

    // Keeps offers for the server's open connections only. Called before
    // the server starts; the calls come straight from the server's thread.
    void followConnections(ComServer *server);
    // Connections whose offers are held now; none for a closed connection.
    int heldOffers() const;
    // The paths those offers hold, over all connections.
    qsizetype heldPaths() const;

signals:
    void syncActionRequested(ControlSyncAction action);
    void refreshStarted();

public slots:
    void syncInfo(const ControlSyncInfo &info);
    // Offers are kept only for open connections: a menu built for a
    // connection that has closed meanwhile is not kept.
    void rememberConnection(quint64 connection);
    // Drops what was offered on a connection that has closed.
    void forgetConnection(quint64 connection);

private:
    struct Offer
    {
        QStringList paths;
        QList<quint64> ids;
    };

    std::optional<QStringList> selectionInRoot(const QByteArray &request,
                                               const QString &root) const;
    bool wasOffered(quint64 connection, quint64 id, const QStringList &paths) const;
    bool isDirectChildOfRoot(const QString &path, const QString &root) const;
    void refresh(const QStringList &paths);
    void log(const QString &message) const;

    QPointer<QObject> userHandler_;
    Logger *logger_;
    QMap<QString, QString> rooms_;
    QStringList targets_;
    QHash<quint64, Offer> offers_;
    QSet<quint64> openConnections_;
    mutable QMutex mutex_;
};
