#pragma once

#include "core/base/VStatus.h"

#include <QByteArray>
#include <QSharedPointer>
#include <QString>

class ApiExchange;
class File;
class VNetworkConnection;

// The changes of documents that exist on the server: rename, move, copy and
// delete.
class DocumentCalls
{
public:
    DocumentCalls(VNetworkConnection &client, ApiExchange &exchange);
    DocumentCalls(const DocumentCalls &) = delete;
    DocumentCalls &operator=(const DocumentCalls &) = delete;

    // Renames the revision; file takes the values of the answer.
    VStatus updateFile(const QSharedPointer<File> &file, qint64 revisionId,
                       const QString &documentId, const QString &roomId, const QString &filename);
    // The target is the top level of a room (targetKind 2) or a folder.
    VStatus moveFile(const QString &documentId, const QString &roomId, const QString &targetId,
                     int targetKind, QSharedPointer<File> &document);
    VStatus copyFile(const QString &documentId, const QString &roomId, const QString &targetId,
                     int targetKind, QSharedPointer<File> &document);
    VStatus deleteFile(const QString &roomId, const QString &documentId);

private:
    // A move or a copy: the same request with its own verb and body.
    VStatus changeDocument(const QString &callName, const QString &verb, const QByteArray &body,
                           const QString &documentId, const QString &roomId,
                           const QString &targetId, int targetKind, QSharedPointer<File> &document);

    VNetworkConnection &client_;
    ApiExchange &exchange_;
};
