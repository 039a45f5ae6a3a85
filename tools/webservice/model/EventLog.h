#pragma once

#include "tools/webservice/model/RoomEvent.h"

#include <cstdint>
#include <vector>

namespace webservice {

// The journal of one room, in increasing revision order.
class EventLog
{
public:
    void append(RoomEvent event);
    // Up to count events with a revision above from, oldest first.
    std::vector<RoomEvent> after(std::int64_t from, std::size_t count) const;
    // Forgets the events up to and including the revision; asking for events
    // from an earlier revision is then refused.
    void expireUpTo(std::int64_t revision);
    bool isExpired(std::int64_t from) const { return from < expiredUpTo_; }
    const std::vector<RoomEvent> &events() const { return events_; }

private:
    std::vector<RoomEvent> events_;
    std::int64_t expiredUpTo_ = 0;
};

} // namespace webservice
