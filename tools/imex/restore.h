// Puts the files of an import back under the server root.
#pragma once

#include "tools/imex/setfile.h"

// Replaces, for the parts of partMask, exactly the files the parsed import
// holds; files of those parts that the import does not hold stay. Every new
// file is written under a temporary name before anything is replaced, so a
// failure on the way changes no setting. 0 or -1.
int SettingsRestore(const char *root, const SettingsFile *file, int partMask);
