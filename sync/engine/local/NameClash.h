#pragma once

#include "core/model/ModelTypes.h"

#include <QString>

class AccountContent;

// Names that differ only in case or Unicode normalisation are one name to
// the server and to other devices, but a Linux disk holds them side by side.
// Of such a group of siblings one item syncs: the one already paired with a
// server record; failing that, the one whose exact name the server holds;
// failing that, the name whose UTF-8 bytes sort first (directory order
// varies from disk to disk, so it never decides). The others are left alone:
// never uploaded, overwritten, trashed or paired.
class NameClash
{
public:
    // listed may be null (no listing yet in this run).
    NameClash(AccountContent &known, AccountContent *listed)
        : known_(known)
        , listed_(listed)
    {}

    // The item of the group that syncs; item itself when it clashes with no
    // sibling.
    LocalFilePtr keeper(const LocalFilePtr &item) const;
    bool isLeftAlone(const LocalFilePtr &item) const;

    // The user text for an item left alone, with its %1 left in.
    static QString text(bool isFolder);

private:
    int rank(const LocalFilePtr &item, const LocalFilePtr &parent) const;
    bool serverHolds(const LocalFilePtr &parent, const QString &name) const;

    AccountContent &known_;
    AccountContent *listed_;
};
