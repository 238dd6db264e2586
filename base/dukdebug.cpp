/*
 * Keeps one append descriptor per process to a log file shared by many processes. DebugLogOpen
 * decides from the switch file whether to open it and leaves g_debugLogFd at -1 when logging is
 * off. Trace lines start with the process id and a second taken from compile-time year and month
 * tables, cached for that second; the Begin and Version lines use the platform's local time
 * instead. Every line is formatted into one 4096-byte buffer and handed to WriteLine as a single
 * write. After each trace line, DebugLogWrite checks the file size, and Rotate moves between the
 * two suffixed files under an exclusive file lock.
 */
#include "base/dukdebug.h"

#include <cstdarg>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/fileio.h"
#include "base/flock.h"
#include "base/platform.h"
#include "base/textproc.h"

// Public so that DLOG can test it inline; every writer checks it first and does nothing while it
// is negative.
int g_debugLogFd = -1;

namespace {

enum { LINE_MAX_BYTES = 4096, PATH_BYTES = 1024 };

// Set by DebugLogOpen: the log path without its ".0" or ".1" suffix, and the lock path formed from
// it.
char g_basePath[PATH_BYTES];
char g_lockPath[PATH_BYTES];
// Taken once by DebugLogOpen and printed at the start of every line.
int g_pid;
// 0 or 1: which of the two files g_debugLogFd appends to.
int g_suffix;
// Bytes at which a file is rotated; DebugLogOpen resets it to 10 MB, and only a
// MaxDebugLogFileSize line changes it.
int g_limit = 10 * 1048576;

struct ModeKey {
    const char *key;
    int bit;
};
// Maps each switch-file key, compared without case, to the bit that its "enable" line turns on.
const ModeKey kModes[] = {
    {"IndicsMode", DEBUGLOG_INDICS}, {"AccountMode", DEBUGLOG_ACCOUNT}, {"ReportMode", DEBUGLOG_REPORT},
    {"SystemMode", DEBUGLOG_SYSTEM}, {"SearchMode", DEBUGLOG_SEARCH},   {"ContentMode", DEBUGLOG_CONTENT},
};

// ---- local standard time from two tables ---------------------------------

constexpr int kFirstYear = 1970, kLastYear = 2037;
constexpr bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

struct TimeTables {
    // One entry more than there are years: the last entry holds the start of 2038, which bounds
    // both the range test and the year search.
    int64_t yearStart[kLastYear - kFirstYear + 2];
    int32_t monthStart[2][13]; // seconds from the year's start, common and leap years
};

// Built at compile time: yearStart[i] is the number of seconds from 1970 to the start of year 1970
// + i, and entry 12 of each month row is the year's length, which stops the month search.
constexpr TimeTables MakeTables()
{
    TimeTables t{};
    int64_t s = 0;
    for (int y = kFirstYear; y <= kLastYear + 1; y++) {
        t.yearStart[y - kFirstYear] = s;
        s += (IsLeap(y) ? 366 : 365) * 86400LL;
    }
    const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (int leap = 0; leap < 2; leap++) {
        int32_t m = 0;
        for (int i = 0; i < 12; i++) {
            t.monthStart[leap][i] = m;
            m += (days[i] + (leap && i == 1 ? 1 : 0)) * 86400;
        }
        t.monthStart[leap][12] = m;
    }
    return t;
}

constexpr TimeTables kTables = MakeTables();

struct Stamp {
    int year, mon, day, hour, min, sec;
};

// Turns seconds since 1970 into calendar fields by table lookup, and falls back to PlatUtcTime
// outside 1970 to 2037. Example: t = 31*86400 + 3661 lies in 1970 (yi 0); inYear 2681761 is past
// February's start at 2678400, so mi is 1, and inMonth 3661 gives 1970/02/01 01:01:01.
Stamp StdLocalStamp(int64_t now)
{
    // Shifted by the platform's standard zone offset, so the rest of the code works as if in UTC.
    int64_t t = now - PlatStdZoneOffset();
    int64_t last = kTables.yearStart[kLastYear - kFirstYear + 1];
    if (t < 0 || t >= last) {
        struct tm tm;
        PlatUtcTime(t, &tm);
        return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
    }
    int yi = 0;
    while (kTables.yearStart[yi + 1] <= t)
        yi++;
    int year = kFirstYear + yi;
    int32_t inYear = (int32_t)(t - kTables.yearStart[yi]);
    const int32_t *months = kTables.monthStart[IsLeap(year) ? 1 : 0];
    int mi = 0;
    while (months[mi + 1] <= inYear)
        mi++;
    int32_t inMonth = inYear - months[mi];
    return {year, mi + 1, inMonth / 86400 + 1, inMonth % 86400 / 3600, inMonth % 3600 / 60, inMonth % 60};
}

// Used for the Begin and Version lines, while trace lines use StdLocalStamp; the two can disagree
// whenever local time is not the fixed standard offset.
Stamp FullLocalStamp()
{
    struct tm tm;
    PlatLocalTime(PlatTimeNow(), &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

// ---- writing ------------------------------------------------------------------

// A cut line still ends in its line feed, so that lines never run together.
void WriteLine(char *line, int n)
{
    if (n <= 0)
        return;
    // snprintf reports the length it wanted, so n can pass the buffer. For n = 5000, the first
    // 4095 bytes are written and byte 4094 becomes LF.
    if (n >= LINE_MAX_BYTES - 1) {
        n = LINE_MAX_BYTES - 1;
        line[n - 1] = '\n';
    }
    PlatWrite(g_debugLogFd, line, (size_t)n);
}

void SuffixPath(char *out, int suffix) { TProc_snprintf(out, PATH_BYTES, "%s.%d", g_basePath, suffix); }

// A trace line starts with the process id and the second it was written:
// formatted once for all the lines of that second.
int TracePrefix(char *out)
{
    // Shared by all callers in the process: the prefix is rebuilt only when the second or g_pid
    // changes, so a reopen under a new process id is noticed.
    static int64_t at = -1;
    static int pid = 0, len = 0;
    static char prefix[64];
    int64_t now = PlatTimeNow();
    if (now != at || pid != g_pid) {
        Stamp s = StdLocalStamp(now);
        len = snprintf(prefix, sizeof prefix, "%d\t%04d/%02d/%02d %02d:%02d:%02d\t", g_pid, s.year, s.mon, s.day,
                       s.hour, s.min, s.sec);
        at = now;
        pid = g_pid;
    }
    memcpy(out, prefix, (size_t)len);
    return len;
}

int WriteTrace(const char *src, int line, const char *msg)
{
    char out[LINE_MAX_BYTES];
    int p = TracePrefix(out);
    int n = snprintf(out + p, sizeof out - (size_t)p, "%s (%d)\t%s\n", FIOBaseName(src ? src : ""), line, msg);
    // A negative n is passed through so that WriteLine drops it; p + n can exceed the buffer when
    // the message was cut, and WriteLine caps it.
    WriteLine(out, n < 0 ? n : p + n);
    return 0;
}

// Measures this process's own descriptor, so it still sees the old file after another process has
// rotated away from it.
bool OverLimit() { return PlatFdSize(g_debugLogFd) >= g_limit; }

int Rotate()
{
    // Created on first use so that FLockExec has a file to lock.
    if (!FIOExist(g_lockPath))
        FIOTouch(g_lockPath);
    FLockHandle lock;
    if (FLockExec(&lock, g_lockPath, FLOCK_EXCLUSIVE, FLOCK_READ) != 0) {
        char msg[PATH_BYTES + 64];
        snprintf(msg, sizeof msg, "ERROR: cannot lock file: [%s]", g_lockPath);
        // Reported in the current log itself; no rotation happens and writing goes on in the same
        // file.
        WriteTrace(__FILE__, __LINE__, msg);
        return -1;
    }
    // Checked again under the lock, because each process holds its own descriptor and decides for
    // itself.
    if (OverLimit()) {
        char leaving[PATH_BYTES], next[PATH_BYTES];
        SuffixPath(leaving, g_suffix);
        int64_t leftTime = 0, nextTime = 0;
        bool haveLeft = PlatMtimeNs(leaving, &leftTime) == 0;
        int other = 1 - g_suffix;
        SuffixPath(next, other);
        // The other file counts as fresher when its modification time is later than the leaving
        // file's, or when the leaving file's time cannot be read.
        bool fresher = PlatMtimeNs(next, &nextTime) == 0 && (!haveLeft || nextTime > leftTime);
        // Another process that rotated first already writes the other file: follow it.
        int fd = PlatOpenAppend(next, fresher ? 0 : 1);
        // If the open fails, the process keeps its old file and tries again after its next trace
        // line.
        if (fd >= 0) {
            PlatClose(g_debugLogFd);
            g_debugLogFd = fd;
            g_suffix = other;
        }
    }
    FLockUn(&lock);
    return 0;
}

enum Decision { UNDECIDED, ON, OFF };

// Reads the switch file; returns the enabled mode bits.
int ReadSwitchFile(FILE *f, const char *name, Decision *own)
{
    int modes = 0;
    // fgets splits a longer line, and its pieces are read as separate lines.
    char line[1023];
    *own = UNDECIDED;
    while (fgets(line, sizeof line, f)) {
        TProcChomp(line);
        // Splits at the first space, so the value keeps any later spaces; a line without a space
        // is skipped.
        char *space = strchr(line, ' ');
        if (!space)
            continue;
        *space = '\0';
        const char *key = line, *value = space + 1;
        if (TProcStrCaseCmp(value, "enable") == 0) {
            for (const ModeKey &m : kModes)
                if (TProcStrCaseCmp(key, m.key) == 0)
                    modes |= m.bit;
        } else if (TProcStrCaseCmp(key, "MaxDebugLogFileSize") == 0) {
            // Read wide so that a huge number counts as above 2000, not wraps.
            long mb = strtol(value, nullptr, 10);
            // Clamped to 1..2000 MB: "0" or junk gives 1 MB, and "5000" gives 2000 MB, which is
            // 2097152000 bytes and still fits in an int.
            mb = mb < 1 ? 1 : (mb > 2000 ? 2000 : mb);
            g_limit = (int)mb * 1048576;
        } else if (TProcStrCaseCmp(key, name) == 0) {
            if (TProcStrCaseCmp(value, "y") == 0)
                *own = ON;
            else if (TProcStrCaseCmp(value, "n") == 0)
                *own = OFF;
            break; // the program's own line is the last word on it
        }
    }
    return modes;
}

// Inserts a separator unless dir is empty or already ends in one; the result is cut at PATH_BYTES.
void JoinDir(char *out, const char *dir, const char *name)
{
    TProcStrCopy(out, dir, PATH_BYTES);
    if (*out && out[strlen(out) - 1] != PATH_SEP)
        TProcStrCat(out, PATH_SEP_STR, PATH_BYTES);
    TProcStrCat(out, name, PATH_BYTES);
}

} // namespace

int DebugLogOpen(int mode, const char *name, const char *dir)
{
    // Closed before anything else, so a reopen that fails leaves the log off.
    if (g_debugLogFd >= 0) {
        PlatClose(g_debugLogFd);
        g_debugLogFd = -1;
    }
    if (!name)
        return -1;
    if (!dir)
        dir = "." PATH_SEP_STR;
    char path[PATH_BYTES];
    JoinDir(path, dir, "system.debug.cfg");
    FILE *f = fopen(path, "r");
    if (!f)
        return 0;
    Decision own;
    // Reset before reading, so a size from an earlier open does not carry over.
    g_limit = 10 * 1048576;
    int modes = ReadSwitchFile(f, name, &own);
    fclose(f);
    // The program's own line wins: "n" turns the log off even when one of its modes is enabled.
    if (!(own == ON || (own == UNDECIDED && (modes & mode))))
        return 0;

    char logDir[PATH_BYTES];
    JoinDir(logDir, dir, "debug");
    if (!FIOExist(logDir))
        FIOMkdir(logDir);
    FIOAddBackslash(logDir);
    TProc_snprintf(g_basePath, PATH_BYTES, "%s%s.log", logDir, name);
    TProc_snprintf(g_lockPath, PATH_BYTES, "%s.lock", g_basePath);

    char p0[PATH_BYTES], p1[PATH_BYTES];
    SuffixPath(p0, 0);
    SuffixPath(p1, 1);
    int64_t t0 = 0, t1 = 0;
    bool have0 = PlatMtimeNs(p0, &t0) == 0, have1 = PlatMtimeNs(p1, &t1) == 0;
    // Resumes the newer file: .1 when it exists and .0 is missing or older; with neither file
    // present, .0.
    g_suffix = have1 && (!have0 || t1 > t0) ? 1 : 0;
    int fd = PlatOpenAppend(g_suffix ? p1 : p0, 0);
    if (fd < 0)
        return -1;
    g_debugLogFd = fd;
    // Set before the Begin line, so that line and every trace prefix show this process.
    g_pid = PlatGetPid();
    DebugLogStamp("Begin");
    return 0;
}

int DebugLogStamp(const char *text)
{
    if (g_debugLogFd < 0)
        return -1;
    Stamp s = FullLocalStamp();
    char out[LINE_MAX_BYTES];
    int n = snprintf(out, sizeof out, "%d\t%04d/%02d/%02d %02d:%02d:%02d\t%s\n", g_pid, s.year, s.mon, s.day,
                     s.hour, s.min, s.sec, text ? text : "");
    WriteLine(out, n);
    return 0;
}

int DebugLogVersion(const char *major, const char *minor, const char *patch, const char *buildDate,
                    const char *buildTime)
{
    if (g_debugLogFd < 0)
        return -1;
    Stamp s = FullLocalStamp();
    char out[LINE_MAX_BYTES];
    int n = snprintf(out, sizeof out, "%d\t%04d/%02d/%02d %02d:%02d:%02d\t%s\t%s.%s %s (Build: %s %s)\n", g_pid,
                     s.year, s.mon, s.day, s.hour, s.min, s.sec, "Version", major, minor, patch, buildDate,
                     buildTime);
    WriteLine(out, n);
    return 0;
}

int DebugLogWrite(const char *srcPath, int line, const char *fmt, ...)
{
    if (g_debugLogFd < 0)
        return 0;
    char msg[LINE_MAX_BYTES];
    va_list ap;
    va_start(ap, fmt);
    int n = 0;
    msg[0] = '\0';
    if (fmt)
        n = vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    // A value from a request must not write a line of its own. Most lines
    // hold no control byte and are written as they are.
    size_t len = n < 0 ? 0 : (size_t)n < sizeof msg ? (size_t)n : sizeof msg - 1;
    bool plain = true;
    for (size_t i = 0; i < len && plain; i++) {
        unsigned char c = (unsigned char)msg[i];
        // TAB and bytes from 0x80 up pass; any other control byte, or DEL, sends the whole text
        // through TProcEscapeControls.
        plain = (c >= 0x20 || c == '\t') && c != 0x7F;
    }
    if (plain) {
        msg[len] = '\0';
        WriteTrace(srcPath, line, msg);
    } else {
        std::string text;
        TProcEscapeControls(msg, len, &text);
        WriteTrace(srcPath, line, text.c_str());
    }
    // Checked after writing, so the line that crosses the limit still lands in the old file.
    if (!OverLimit())
        return 0;
    return Rotate();
}
