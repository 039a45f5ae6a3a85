/*
 * Fetches a room's journal events page by page. fetchPage asks for up to PageSize events from a
 * revision and reads each element through EventReader. It stamps the kept events with their
 * revision and room and appends them. fetch chains pages, each starting at the last revision of
 * the one before, until a short page comes. lastRevisionRead_ keeps the largest revision of any
 * element, kept or skipped, across every page this fetcher read.
 */
#include "sync/listing/EventFetcher.h"

#include "core/xml/VXMLDocument.h"
#include "net/api/ApiValues.h"
#include "net/api/VNetworkConnection.h"
#include "net/http/HttpAnswer.h"
#include "sync/listing/AccountLister.h"
#include "sync/listing/EventReader.h"

#include <QMutexLocker>
#include <tinyxml.h>

#include <algorithm>

namespace {
const QString Tag = QStringLiteral("AccountLister::partialGetUpdatesPage");

// An answer the listing cannot use.
VStatus serverError()
{
    return VStatus(VStatus::ServerError, QString());
}
} // namespace

EventFetcher::EventFetcher(VNetworkConnection &connection)
    : connection_(connection)
{}

void EventFetcher::log(const QString &line) const
{
    connection_.log(line);
}

VStatus EventFetcher::fetch(const QString &roomId, qint64 start, ServerEventList &events)
{
    qint64 from = start;
    for (;;) {
        bool lastPage = false;
        const VStatus status = fetchPage(roomId, from, events, lastPage);
        if (!status.isOk())
            return status;
        if (lastPage)
            return VStatus();
        // Not reached after a short page, so this page kept PageSize events and events is not
        // empty.
        const qint64 next = events.last()->revision;
        // The next page starts at the last revision read; a page that does
        // not move it forward would be asked for again and again.
        if (next <= from) {
            log(QStringLiteral("AccountLister::partialGetUpdates error: events of room %1 do not "
                               "advance past revision %2")
                    .arg(roomId, QString::number(from)));
            return serverError();
        }
        // Starting from 100, a page ending at 140 makes the next page start at 140.
        from = next;
    }
}

VStatus EventFetcher::fetchPage(const QString &roomId, qint64 start, ServerEventList &events,
                                bool &lastPage)
{
    QMutexLocker locker(&connection_.sessionMutex());
    lastPage = false;
    // A start of -1 is refused before any request.
    if (start == -1)
        return VStatus(VStatus::InternalError, QString());
    const QString path =
        QStringLiteral("api/rooms/%1/events/from/%2").arg(roomId, QString::number(start));
    QSharedPointer<HttpAnswer> answer;
    VStatus status = connection_.sessionGet(
        path, {{QStringLiteral("count"), QString::number(AccountLister::PageSize)}}, answer);
    // A 304 answer means nothing new: it counts as an empty last page, and lastRevisionRead_ is
    // left unchanged.
    if (status.isOk() && answer && answer->code() == 304) {
        lastPage = true;
        return VStatus();
    }
    if (!status.isOk())
        answer.reset();
    status = connection_.handleRequestFailure(answer, Tag, status);
    if (!status.isOk()) {
        // A 501 answer gets its own status, EventsUnavailable, instead of the generic failure.
        if (answer && answer->code() == 501)
            return VStatus(VStatus::EventsUnavailable, QString());
        return status;
    }
    VXMLDocument document;
    status = connection_.parseXmlAnswer(document, answer, Tag, status);
    if (!status.isOk())
        return status;

    EventReader reader(connection_.answerParser(), roomId, connection_);
    int count = 0;
    for (const TiXmlElement *element = document.root()->FirstChildElement(); element;
         element = element->NextSiblingElement()) {
        VStatus readStatus;
        const ServerEventPtr event = reader.read(element, readStatus);
        if (!readStatus.isOk())
            return readStatus;
        const qint64 revision =
            stringToInt64(VXMLDocument::childText(element, QStringLiteral("revision")), 0);
        // A skipped element still moves lastRevisionRead_ but is neither appended nor counted.
        if (!event) {
            lastRevisionRead_ = std::max(lastRevisionRead_, revision);
            continue;
        }
        // A kept event needs a readable, non-zero revision, as the next page starts from it.
        if (revision == 0) {
            log(QStringLiteral("%1 error: invalid revision timestamp in %2")
                    .arg(Tag, VXMLDocument::nodeToString(element)));
            return serverError();
        }
        event->revision = revision;
        lastRevisionRead_ = std::max(lastRevisionRead_, revision);
        event->roomId = roomId;
        events.append(event);
        ++count;
    }
    // Only kept events count towards a full page.
    lastPage = count < AccountLister::PageSize;
    return VStatus();
}
