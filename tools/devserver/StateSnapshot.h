#pragma once

#include <QString>

namespace webservice {
class ServiceModel;
}

// The dev server's model on disk: accounts, rooms, folders and documents
// with their revisions (the content itself stays in s3rver's folder), so
// that a restart keeps them with their ids. Room journals are not kept: a
// client that asks for events from before the restart is told to list anew.
namespace StateSnapshot {
bool save(webservice::ServiceModel &model, const QString &path);
// False when there is no snapshot or it cannot be read.
bool restore(webservice::ServiceModel &model, const QString &path);
} // namespace StateSnapshot
