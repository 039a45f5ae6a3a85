/*
 * Keeps one room's journal: append adds at the end, after pages through it by revision, and
 * expireUpTo drops old entries and sets the mark isExpired checks.
 */
#include "tools/webservice/model/EventLog.h"

#include <algorithm>

namespace webservice {

void EventLog::append(RoomEvent event)
{
    events_.push_back(std::move(event));
}

std::vector<RoomEvent> EventLog::after(std::int64_t from, std::size_t count) const
{
    std::vector<RoomEvent> page;
    for (const auto &event : events_) {
        if (page.size() >= count)
            break;
        if (event.revision > from)
            page.push_back(event);
    }
    return page;
}

void EventLog::expireUpTo(std::int64_t revision)
{
    std::erase_if(events_, [&](const RoomEvent &e) { return e.revision <= revision; });
    // max keeps the mark from moving back.
    expiredUpTo_ = std::max(expiredUpTo_, revision);
}

} // namespace webservice
