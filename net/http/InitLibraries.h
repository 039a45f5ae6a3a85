#pragma once

// Prepares the libraries for the whole process; run once at start, before
// any HttpConnection exists and before other threads use them.
void initLibraries();
