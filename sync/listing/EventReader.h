#pragma once

#include "core/base/VStatus.h"
#include "sync/listing/ServerEvent.h"

#include <QString>

class AnswerParser;
class TiXmlElement;
class VNetworkConnection;

// Reads one element of a room's journal into an event record.
class EventReader
{
public:
    EventReader(const AnswerParser &parser, const QString &roomId,
                const VNetworkConnection &connection);

    // Null with status set on failure, null with status OK for an element
    // that is skipped.
    ServerEventPtr read(const TiXmlElement *element, VStatus &status);

private:
    ServerEventPtr creation(const TiXmlElement *element, bool deleted, VStatus &status);
    ServerEventPtr selection(const TiXmlElement *element, bool selected, VStatus &status);
    ServerEventPtr deletion(const TiXmlElement *element, VStatus &status);
    ServerEventPtr headChanged(const TiXmlElement *element, bool deleted, VStatus &status);
    ServerEventPtr move(const TiXmlElement *element, VStatus &status);
    ServerEventPtr rename(const TiXmlElement *element, VStatus &status);
    void log(const QString &line) const;

    const AnswerParser &parser_;
    const QString &roomId_;
    const VNetworkConnection &connection_; // for its log
};
