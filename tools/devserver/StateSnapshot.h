#pragma once

#include <QString>

namespace webservice {
class ServiceModel;
}

// The dev server's model on disk: accounts, rooms, folders and documents
// with their revisions (the content itself stays in s3rver's folder), so
// that a restart keeps them with their ids, and where the id sequences stand,
// so that no id is handed out twice across restarts. Room journals are not kept: a
// client that asks for events from before the restart is told to list anew.
// The file holds the accounts' passwords: only its owner may read it.
namespace StateSnapshot {
enum class Restored
{
    Done,
    NoSnapshot,
    // The file is there but is no whole snapshot (cut short, not JSON): the
    // model is left untouched and so must the file be.
    Unreadable,
};

bool save(webservice::ServiceModel &model, const QString &path);
Restored restore(webservice::ServiceModel &model, const QString &path);
} // namespace StateSnapshot
