#pragma once

#include "core/base/VStatus.h"

#include <QSharedPointer>
#include <QString>

#include <optional>

class File;
class Folder;
class Logger;
class Room;
class TiXmlElement;

// Turns the room, folder and document elements of the web API's answers into
// records of the sync tree. The one place that knows their wire shape: every
// call and listing hands its elements here.
class AnswerParser
{
public:
    explicit AnswerParser(Logger *logger);

    // A new room with its root folder's flags; room is set only on success.
    VStatus parseOneRoom(const TiXmlElement *element, QSharedPointer<Room> &room) const;
    // The same without a log line: a room that cannot be read gives its
    // reason in problem, for a caller that reports it in its own way.
    VStatus readRoom(const TiXmlElement *element, QSharedPointer<Room> &room,
                     QString &problem) const;
    // A new folder with its whole sub-tree, attached to parent. Folders
    // attached before a failure stay attached.
    VStatus parseFolders(const TiXmlElement *element, const QSharedPointer<Folder> &parent) const;
    // A new detached folder that knows its parent by id and type.
    VStatus parseOneFolder(const TiXmlElement *element, QSharedPointer<Folder> &folder) const;
    // A new detached file describing the document's current revision.
    VStatus parseDocumentWithRevision(const TiXmlElement *element, const QString &roomId,
                                      QSharedPointer<File> &file) const;

    // The text of the code below an answer's error element; none when the
    // element or its code is missing.
    static std::optional<QString> errorCode(const TiXmlElement *errors);

private:
    void logError(const QString &line) const;

    Logger *logger_;
};
