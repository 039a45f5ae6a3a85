#pragma once

#include "core/model/ModelTypes.h"

#include <QByteArray>
#include <QList>

class AccountContent;

// A digest of everything the conflict rules may change between two
// collections: the known and the listed content, the local tree with its
// links to known records, and the items set aside. Two equal digests around a repeat mean
// the rules asked again without changing anything.
namespace RuleEffects {
QByteArray signature(const AccountContent &known, const AccountContent *listed,
                     const LocalFilePtr &localRoot, const QList<LocalFilePtr> &setAside);
} // namespace RuleEffects
