#pragma once

#include "core/model/ModelTypes.h"

#include <functional>

// What a folder walk does after visiting a folder.
enum class WalkStep
{
    // Goes on, below this folder too.
    Descend,
    // Goes on, but leaves this folder's sub-folders out.
    SkipBelow,
    // Ends the walk.
    Stop,
};

// Visits root and every folder below it level by level, each level in list
// order. The sub-folders of a folder are taken after its visit, so a visit
// may detach the folder it was given.
void walkFolders(const FolderPtr &root, const std::function<WalkStep(const FolderPtr &)> &visit);
