#pragma once

#include <QString>

// Gives a folder a custom icon in file managers: Icon= in the hidden
// ".directory" file that they read (other settings there are kept). The
// folder itself stays writable, so downloads into it go on working.
void setFolderIcon(const QString &folder, const QString &iconPath);
