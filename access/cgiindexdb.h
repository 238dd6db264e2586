// The server's index databases: listed through the control program
// ("ListDB"), their names checked, and filtered by a user's rights. Library
// access_index (it needs the framework's record and control API,
// muntcgi/core.h); messages go to stderr with the tag "[cgi.indexdb]".
#pragma once

#include <cstdint>

enum {
    CGIINDEXDB_MAX = 300,     // databases accepted from one listing
    CGIINDEXDB_NAME_MAX = 20, // bytes of a database name
};

// Index database type codes ("DBType").
enum { CGIINDEXDB_DOC = 1, CGIINDEXDB_WEB = 2, CGIINDEXDB_XML = 3, CGIINDEXDB_DB = 4 };

struct CGIIndexDb {
    int32_t type;            // 1 DOC, 2 WEB, 3 XML, 4 DB, 0 other
    int32_t nLastIdxRec;     // "IndexRecCount", 0 when missing
    int32_t nLastIdxSize;    // "LastIndexSizeKb" / 1024, 0 when missing
    int64_t lastTime;        // "LastIndexBeg", -1 when missing
    char name[21];           // "DBName"
    char descp[51];          // "DBDescp"
    char status[21];         // first word of "Status"; "Stop" or "Rebuild"
    char owner[322];         // "Owner", "root" when missing
    int32_t fRTMode;         // "DBMonitor" is "Yes"
    char rtStatus[21];       // "RTStatus" when fRTMode
    int64_t lastDisConnTime; // "LastDisConnTime" when fRTMode, else -1
    char xmlConf[21];        // "XmlConfName" for XML databases
};

// Asks the control program for the server's databases, with a command file
// "<pid>.cmd" in tempDir (deleted on every path). Its answer holds one block
// of key-and-value lines a database, each block ended by an empty line. 0
// with *nList records in a malloc'ed *list the caller frees (null and 0 when
// there are none; a block without "DBName", "DBDescp" or "DBType" ends the
// list there, with the parser's message); -1 with a message and nothing
// allocated (null outputs, the command file not written, the control program
// failed or answered "ER", more than CGIINDEXDB_MAX blocks, no memory).
int CGIIndexDbList(int *nList, CGIIndexDb **list);
// 1 when name is 1 to 20 letters, digits, "-", "." or "_", not ending in
// ".", else 0 (a message for every refusal but the final dot).
int CGIIndexDbIsValidName(const char *name);
// Keeps of dbList (names separated by single spaces) those that user or the
// tab-separated group list may search, by the privilege files under
// muntDir's "muntserv/privmgr/" (DBPrivChk of access/dbpriv.h); user or group
// may be null. result holds resultSize bytes. 0 or -1.
int IdxPrivChk(const char *user, const char *group, const char *dbList, char *result, int resultSize);
