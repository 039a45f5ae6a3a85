#pragma once

#include <QString>

// Gives a folder a custom icon in file managers: Icon= in the hidden
// ".directory" file that they read (other settings there are kept). The
// folder itself stays writable, so downloads into it go on working.
void setFolderIcon(const QString &folder, const QString &iconPath);

// Whether path is the temporary file that setFolderIcon writes before it
// takes the place of ".directory" (".directory.XXXXXX"): the program's own
// making, never a user's item.
bool isFolderIconTemporary(const QString &path);
