#pragma once

class VSyncFiles;

// Stands in for the engine's rescan: items gone from disk leave the local
// tree; every item on disk that the tree lacks is added to it, a room folder
// linked to its known room, and an item whose id attribute names a known
// folder or document that lost its own item is linked to that record (a
// rename or move); every item's file information is refreshed.
void adoptLocalTree(VSyncFiles &engine);
