#pragma once

#include "core/model/ModelTypes.h"

#include <QByteArray>
#include <QString>

class Logger;
class QXmlStreamAttributes;
class QXmlStreamReader;

// The content file of one account: the server side of its sync tree model
// as XML, written after every change and read once at start. A write goes
// to the path followed by ".new", is flushed to the disk and then renamed
// over the old file, so that the path always holds one whole file, the old
// or the new one, whatever instant the process dies at.
class FileDatabase
{
public:
    explicit FileDatabase(Logger *logger);

    void setPath(const QString &path);
    QString path() const { return path_; }

    bool write(const AccountContent &content);
    // Whether there is a file at the path: there is none before the
    // account's first sign-in on this computer.
    bool exists() const;
    // Adds the file's rooms to content (the caller empties it first). A
    // missing file is an info line, any other failure an error line.
    bool readAccount(AccountContent &content);
    // Reads the children of a "room" or "folder" element into folder.
    // Folders nested deeper than ContentFileReader::MaxFolderDepth below it
    // make the read fail.
    bool readContent(QXmlStreamReader &reader, const FolderPtr &folder);

    // "<host>_<account>.xml", or empty when either part could lead out of
    // the folder it is meant for (a separator, "..", a NUL byte, nothing).
    static QString fileName(const QString &host, const QString &account);
    // The content file in confDir: named with the e-mail address when a
    // file of that older name exists, else with the user id. Empty when no
    // safe name can be made. Creates nothing.
    static QString pathFor(const QString &confDir, const QString &host, qint64 userId,
                           const QString &email);

private:
    bool readAccountFrom(QXmlStreamReader &reader, AccountContent &content);
    bool readFile(QXmlStreamReader &reader, const QXmlStreamAttributes &attributes,
                  const FolderPtr &folder);
    void logError(const QString &function, const QString &text) const;

    Logger *logger_;
    QString path_;
};
