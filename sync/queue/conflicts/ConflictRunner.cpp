/*
 * Resolves conflicts in the change lists by running groups of rules in a fixed order. Any leading
 * group the queue supplies runs first, then each entry of the table below. The first group whose
 * apply returns true ends the pass. The caller's repeat flag is cleared first and is set only by
 * the groups run in this pass.
 */
#include "sync/queue/conflicts/ConflictRunner.h"

#include "sync/queue/SyncQueue.h"
#include "sync/queue/conflicts/ChangedFileRules.h"
#include "sync/queue/conflicts/DeletedFileRules.h"
#include "sync/queue/conflicts/DeletedTreeRules.h"
#include "sync/queue/conflicts/LocalDeletionRules.h"
#include "sync/queue/conflicts/MovedFileRules.h"
#include "sync/queue/conflicts/NameClashRules.h"
#include "sync/queue/conflicts/NewRoomRules.h"
#include "sync/queue/conflicts/NewServerFileRules.h"
#include "sync/queue/conflicts/ReadOnlyFileRules.h"
#include "sync/queue/conflicts/ReadOnlyFolderRules.h"
#include "sync/queue/conflicts/ServerFolderRules.h"
#include "sync/queue/conflicts/TransferLimitRules.h"

namespace {

// The group is built over the caller's repeat flag, so what it asks reaches run's caller.
template <typename Group> bool runGroup(SyncQueue &queue, bool &repeat)
{
    Group group(queue, repeat);
    return group.apply();
}

// Folders before files; within each, the cases that ask for a new
// collection before those that only leave entries out.
using GroupRunner = bool (*)(SyncQueue &, bool &);
// Order matters: once a group returns true, none after it runs in this pass.
const GroupRunner Groups[] = {
    &runGroup<LocalDeletionRules>, &runGroup<NewRoomRules>,        &runGroup<ServerFolderRules>,
    &runGroup<DeletedTreeRules>,   &runGroup<ReadOnlyFolderRules>, &runGroup<NewServerFileRules>,
    &runGroup<ChangedFileRules>,   &runGroup<DeletedFileRules>,    &runGroup<MovedFileRules>,
    &runGroup<NameClashRules>,     &runGroup<ReadOnlyFileRules>,   &runGroup<TransferLimitRules>,
};

} // namespace

ConflictRunner::ConflictRunner(SyncQueue &queue)
    : queue_(queue)
{}

void ConflictRunner::run(bool &repeat)
{
    repeat = false;
    // When the queue has a leading group and it returns true, no group of the table runs.
    if (const SyncQueue::RuleGroup &leading = queue_.leadingRuleGroup();
        leading && leading(queue_, repeat))
        return;
    for (const GroupRunner group : Groups) {
        if (group(queue_, repeat))
            return;
    }
}
