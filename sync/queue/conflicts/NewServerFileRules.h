#pragma once

#include "sync/queue/conflicts/ConflictGroup.h"

#include <QHash>
#include <QSet>

// Documents new on the server that meet a local file at the same place. A
// local file with the same bytes becomes that document without a transfer;
// any other loses the place and gets a conflict name. All identical pairs are
// linked in one go (a second computer holding the same tree links every file
// in one build); the first other case ends the rules. A synced file that the
// last execution moved on the server to where such a document had just been
// made goes back to the folder it left.
class NewServerFileRules : public ConflictGroup
{
public:
    using ConflictGroup::ConflictGroup;
    bool apply() override;

private:
    // True when the rules must end after this document.
    bool settleNewNew(const FilePtr &document);
    bool settleNewMoveTo(const FilePtr &document);
    bool settleCrossedMove(const FilePtr &document);
    void adopt(const FilePtr &document, const LocalFilePtr &item, const FolderPtr &folder);
    void indexNewLocalFiles();
    static QString placeKey(const FolderPtr &folder, const QString &name);

    QHash<QString, QList<LocalFilePtr>> newByPlace_;
    QSet<const LocalFile *> adopted_;
};
