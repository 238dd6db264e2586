// The server's control program: "muntctl <server> <command file>". It runs
// the request of the command file (one that changes the server only for a
// live session) and prints the return buffer: "OK", a line feed and the
// result, or "ER", a line feed, a negative number, a blank and a message.
#pragma once

#include "base/confparse.h"

// Numbers of the "ER" answers.
enum {
    CTL_ERR_REQUEST = -1,     // a key of the command file is missing or wrong
    CTL_ERR_SESSION = -2,     // "SessKey" names no live session
    CTL_ERR_UNKNOWN = -3,     // a request this program does not know
    CTL_ERR_IMPORT_FILE = -4, // the import file cannot be read
    CTL_ERR_START = -5,       // the import could not be started
    CTL_ERR_LIST = -6,        // the index-database list cannot be read
};

// The server root's index-database list, relative to the root.
#define CTL_INDEXDB_LIST "muntserv/indexdb.list"

int CtlAnswerOk(const char *result, size_t len);
int CtlAnswerEr(int code, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Each request returns 0 after it has answered; only the detached import
// processes (the supervisor and its restoring child) return 1, to end
// without answering.
int CtlImportSys(ConfParse *cmd, const char *root);
int CtlListDb(const char *root);
