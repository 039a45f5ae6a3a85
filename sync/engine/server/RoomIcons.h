#pragma once

#include "core/model/ModelTypes.h"

#include <QMap>
#include <QSharedPointer>
#include <QString>

class VSyncFiles;
struct ServiceInfo;

// The table of the web service's external services, by code, and the
// folder icons of the rooms, each the icon of its room's service. The table
// is filled on demand and refreshed daily with the icons.
class RoomIcons
{
public:
    explicit RoomIcons(VSyncFiles &engine)
        : engine_(engine)
    {}

    // Applies the icon when forced or when it had to be downloaded first.
    void setRoomIcon(const RoomPtr &room, bool force);
    void refreshServices();
    const QMap<QString, QSharedPointer<ServiceInfo>> &services() const { return services_; }

private:
    void log(const QString &line) const;

    VSyncFiles &engine_;
    QMap<QString, QSharedPointer<ServiceInfo>> services_;
};
