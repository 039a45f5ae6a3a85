#pragma once

#include "core/model/ModelTypes.h"

#include <QMap>
#include <QSharedPointer>
#include <QString>

#include <memory>

class EngineLink;
class IconCache;
struct ServiceInfo;

// The table of the web service's external services, by code, and the
// folder icons of the rooms, each the icon of its room's service. The table
// is filled on demand and refreshed daily with the icons.
class RoomIcons
{
public:
    // iconCache: the engine's, which goes away when the engine stops.
    RoomIcons(EngineLink &engine, const std::unique_ptr<IconCache> &iconCache)
        : engine_(engine)
        , iconCache_(iconCache)
    {}

    // Applies the icon when forced or when it had to be downloaded first.
    void setRoomIcon(const RoomPtr &room, bool force);
    void refreshServices();
    const QMap<QString, QSharedPointer<ServiceInfo>> &services() const { return services_; }

private:
    void log(const QString &line) const;

    EngineLink &engine_;
    const std::unique_ptr<IconCache> &iconCache_;
    QMap<QString, QSharedPointer<ServiceInfo>> services_;
};
