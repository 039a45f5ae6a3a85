/*
 * Serves one page of a room's event journal after a given revision. The start revision and page
 * size are checked before the model is locked. The room must belong to the request's user. The
 * reply is 501 when the journal no longer holds that revision, 304 when nothing follows it, and
 * otherwise an events list written by ModelXml.
 */
#include "tools/webservice/handlers/EventHandlers.h"

#include "tools/webservice/handlers/HandlerSupport.h"
#include "tools/webservice/model/XmlWriter.h"
#include "tools/webservice/server/WireText.h"

#include <memory>

namespace webservice {

EventHandlers::EventHandlers(ServiceContext &context)
    : context_(context)
{}

void EventHandlers::registerRoutes(Router &router, ServiceContext &context)
{
    auto handlers = std::shared_ptr<EventHandlers>(new EventHandlers(context));
    router.add("events.list", "GET", "/corvane/api/rooms/{}/events/from/{}", Access::Session,
               bindCall(handlers, &EventHandlers::events));
}

ServiceReply EventHandlers::events(ServiceRequest &request)
{
    // The second path argument is the start revision; any negative or non-numeric value answers
    // 400.
    const auto from = parseInteger(request.argument(1));
    if (!from || *from < 0)
        return ServiceReply::badRequest("bad start revision");
    // The count defaults to 20 when absent and must be between 1 and 1000.
    const auto count = positiveQueryNumber(request, "count", 20, 1000);
    if (!count)
        return ServiceReply::badRequest("bad count");
    const auto guard = context_.model.lock();
    const Room *room = ownedRoom(context_, request, request.argument(0));
    if (!room)
        return ServiceReply::notFound();
    // The journal no longer reaches back that far: the client must list in full.
    if (room->events.isExpired(*from))
        return ServiceReply::error(501, "events expired");
    // At most count events after from; for example, from=5 with count=20 asks for up to 20 events
    // past revision 5.
    const auto page = room->events.after(*from, static_cast<std::size_t>(*count));
    // An empty page means the client is up to date, so it gets 304 with no body.
    if (page.empty())
        return ServiceReply::empty(304);
    const ModelXml model = context_.xml();
    XmlWriter xml;
    xml.open("events");
    for (const auto &event : page)
        model.event(xml, *room, event);
    return ServiceReply::xml(xml.document());
}

} // namespace webservice
