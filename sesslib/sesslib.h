// The session database shared by every administration program: one line per
// session in "sess.db" (key and idle time-out), one small file per session
// under "sessfile/<c>/<key>" holding its SID and ATTR texts, and "sess.lock"
// to serialise the processes. Each call locks, works and unlocks on its own;
// nothing is kept in memory between calls.
#pragma once

#include <cstdint>
#include <cstdio>

enum {
    SESS_KEY_LEN = 32,       // lowercase hexadecimal characters of a key
    SESS_KEY_SIZE = 33,      // key buffers, with the terminating NUL
    SESS_SID_SIZE = 128,     // SID output buffers (longer values are cut)
    SESS_ATTR_SIZE = 1024,   // ATTR output buffers (longer values are cut)
    SESS_RAWKEY_SIZE = 256,  // the text a key is made from
    SESS_MAX_COUNT = 10000,  // database lines at which a new session is refused
    SESS_MAX_FORCED = 10020, // the same with the force switch
};

// Creates a session: key (SESS_KEY_SIZE bytes) receives its key. attr may be
// null (empty). fForce lets the database grow to SESS_MAX_FORCED lines.
int SessNew(const char *workDir, const char *sid, const char *attr, int timeoutSec, char *key,
            int fForce);
// 0 when the session exists and has not been idle for its time-out; copies
// SID and ATTR to the outputs that are given. fTouch 1 renews its idle time
// (and first clears expired sessions); fTouch 0 only reads.
int SessChk(const char *workDir, const char *key, int fTouch, char *sid, char *attr);
// Removes the session of key (when given) and every expired session.
int SessDel(const char *workDir, const char *key);
// Rewrites the database without expired, broken and inputKey's sessions.
// The caller holds the exclusive lock on "sess.lock".
int CleanSess(const char *inputKey, const char *workDir);
// Reads one database line and its session file. key receives the line's key
// as soon as it is read (so a caller can remove the file of a broken line);
// lastTime the session's last activity, seconds since 1970.
int ParseSessLine(char *sid, char *attr, const char *line, char *key, const char *workDir,
                  int64_t *lastTime, int *timeoutSec);
// Writes a database line to db and, when sid and attr are both given, the
// session file (first, so that no line ever names a missing file).
int PrintSessLine(const char *key, const char *attr, FILE *db, const char *workDir, const char *sid,
                  int timeoutSec);
// out (SESS_KEY_SIZE bytes) = MD5 of raw, as lowercase hexadecimal.
int EncodeKey(char *out, const char *raw);
// out (1024 bytes) = the full path of workDir followed by name.
int GenFilePathName(const char *name, char *out, const char *workDir);
// 1 when each given input keeps its rule (timeoutSec and fTouch always
// count), else 0 with a message for the first broken rule.
int IsValidParam(const char *sid, const char *attr, const char *key, int timeoutSec, int fTouch);
