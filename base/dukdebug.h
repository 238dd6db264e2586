// The shared debug log. Whether a program logs is decided once per process
// from the switch file "system.debug.cfg" under the server root; when it is
// off every call returns at once. Lines of many processes share one pair of
// files that rotate between the suffixes ".0" and ".1".
#pragma once

extern int g_debugLogFd; // -1 while the log is off

int DebugLogOpen(int mode, const char *name, const char *dir);
int DebugLogVersion(const char *major, const char *minor, const char *patch, const char *buildDate,
                    const char *buildTime);
int DebugLogStamp(const char *text);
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
