#pragma once

#include <QString>

// Where the copies taken for uploads live: a folder of the program's own
// under its cache folder, one per running process
// (<cache>/upload-copies/<process id>), held under a lock while the process
// lives. A killed process leaves its copies behind with a free lock; the
// next start finds and removes them.
namespace UploadCopyFolder {

// This process's folder, made and locked on first use; empty when it cannot
// be made.
QString path();

// Removes the folders of processes that are gone; the number removed.
int removeLeftovers();

} // namespace UploadCopyFolder
