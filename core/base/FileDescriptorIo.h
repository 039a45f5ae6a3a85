#pragma once

#include <QtGlobal>

// Writes all of data to the descriptor, going on after short writes and
// interrupted calls; false when a write fails.
bool writeAllToDescriptor(int fd, const char *data, qsizetype size);
