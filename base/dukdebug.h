// The shared debug log. Whether a program logs is decided once per process
// from the switch file "system.debug.cfg" under the server root; when it is
// off every call returns at once. Lines of many processes share one pair of
// files "<root>debug/<name>.log.0" and ".1" that rotate when one reaches the
// size limit (10 MB unless "MaxDebugLogFileSize" says otherwise), under an
// exclusive lock on "<name>.log.lock". Each line is one write, cut at 4095
// bytes and ended by LF. The log reports its own failures by its results
// only (the file and lock helpers it uses may write their messages).
#pragma once

extern int g_debugLogFd; // -1 while the log is off

// Decides from dir's switch file (dir null: the working directory) whether
// the program name logs: its own line "name y" or "name n" decides, else the
// "...Mode enable" line of one of mode's DEBUGLOG_* bits. When on, creates
// the "debug" directory if needed, opens the fresher of the two files for
// appending and writes the "Begin" line. A log already open is closed first.
// 0 (also with the log off: no switch file, or not switched on), or -1 for a
// null name or a log file that cannot be opened (the log then stays off).
int DebugLogOpen(int mode, const char *name, const char *dir);
// Writes the version line: "Version", a tab, then "<major>.<minor> <patch>
// (Build: <date> <time>)"; none may be null. 0, or -1 while the log is off.
int DebugLogVersion(const char *major, const char *minor, const char *patch, const char *buildDate,
                    const char *buildTime);
// Writes a plain time-stamped line with text (null: empty), which is written
// as it is: callers pass fixed words such as "Begin". 0, or -1 while the log
// is off.
int DebugLogStamp(const char *text);
// Writes one trace line: time, the base name of srcPath, line, and the
// printf text (cut at 4095 bytes, control bytes escaped as in
// TProcEscapeControls so it stays one line); rotates the files when needed.
// 0, also while the log is off; -1 only when a rotation could not take its
// lock (the line is written all the same). Use DLOG.
int DebugLogWrite(const char *srcPath, int line, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

inline bool DebugLogOn() { return g_debugLogFd >= 0; }

// One trace line with the caller's source file and line; costs one test when
// the log is off.
#define DLOG(...)                                                                                  \
    do {                                                                                           \
        if (DebugLogOn())                                                                          \
            DebugLogWrite(__FILE__, __LINE__, __VA_ARGS__);                                        \
    } while (0)

// Mode bits of the switch file's "...Mode enable" lines.
enum {
    DEBUGLOG_INDICS = 1,
    DEBUGLOG_ACCOUNT = 2,
    DEBUGLOG_REPORT = 4,
    DEBUGLOG_SYSTEM = 8,
    DEBUGLOG_SEARCH = 16,
    DEBUGLOG_CONTENT = 32,
};
