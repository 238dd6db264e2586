// Paths below the server root that several programs share, with the
// platform's separator between the pieces: each is appended to the root
// directory (muntDir, which ends in the separator).
#pragma once

#include "base/platform.h"

// The import/export working directory, private to the server's account:
// its name as the page passes it on a command line, and the prefix of the
// files in it.
#define ROOT_IMEX_DIRNAME "admin" PATH_SEP_STR "imex"
#define ROOT_IMEX_DIR ROOT_IMEX_DIRNAME PATH_SEP_STR
// Imports and exports exclude each other through this lock file; a program
// that rewrites a file of the settings outside an import takes it shared.
// Whoever locks it first creates it, empty.
#define ROOT_IMEX_LOCK ROOT_IMEX_DIR "imex.lock"
// One upload at a time: the page holds this lock from storing an upload as
// "import.txt" until the control program has read it (the import's own
// backup export takes ROOT_IMEX_LOCK, so this lock must be another).
#define ROOT_IMPORT_LOCK ROOT_IMEX_DIR "import.lock"
// The session manager's directory and its settings.
#define ROOT_SESSMGR_DIR "muntserv" PATH_SEP_STR "sessmgr" PATH_SEP_STR
#define ROOT_SESSMGR_PARAM ROOT_SESSMGR_DIR "param.conf"
