#pragma once

#include "core/model/ModelTypes.h"

class VStatus;

// Detaches every sub-folder of the folder, in list order.
void clearSubFolders(const FolderPtr &folder);
// Detaches every file of the folder, in list order.
void clearFiles(const FolderPtr &folder);
// Failures after which a room listing keeps its resume point.
bool isTransientStatus(const VStatus &status);
