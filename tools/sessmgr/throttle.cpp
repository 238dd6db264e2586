// The count of failed logins in muntserv/sessmgr/throttle (layout in
// sessmgr.h). Every call locks the file, reads it whole, drops what has
// aged out, and rewrites it through a temporary file when it changed: the
// file holds at most the failures of the last window, so it stays small.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/errmsg.h"
#include "base/fileio.h"
#include "base/memptr.h"
#include "base/flock.h"
#include "base/platform.h"
#include "base/rootlayout.h"
#include "base/textproc.h"
#include "tools/sessmgr/sessmgr.h"

namespace {

struct Entry {
    char kind = 'F';  // 'F' failure, 'P' pair refused, 'N' name refused
    int64_t time = 0;
    std::string addr; // escaped, as in the file
    std::string name; // escaped, as in the file
};

// One open throttle file: the lock is held for the life of the object.
struct ThrottleFile {
    char path[FIO_PATH_MAX];
    FLockScope held;
    std::vector<Entry> entries;
    bool changed = false;
};

bool IsPlain(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-' || c == ':';
}

// Escaping is one-to-one, so two texts are equal exactly when their escaped
// forms are: entries are compared as written and never decoded.
std::string Escape(std::string_view text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (IsPlain(c)) {
            out += (char)c;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

bool IsEscaped(std::string_view field)
{
    for (unsigned char c : field)
        if (!IsPlain(c) && c != '%')
            return false;
    return true;
}

// "<kind> <time> <addr> <name>"; anything else is dropped as damaged.
bool ParseEntry(std::string_view line, Entry *out)
{
    char kind = line.empty() ? '\0' : line[0];
    if ((kind != 'F' && kind != 'P' && kind != 'N') || line.size() < 2 || line[1] != ' ')
        return false;
    line.remove_prefix(2);
    size_t timeEnd = line.find(' ');
    if (timeEnd == std::string_view::npos)
        return false;
    std::string_view time = line.substr(0, timeEnd), rest = line.substr(timeEnd + 1);
    size_t addrEnd = rest.find(' ');
    if (addrEnd == std::string_view::npos)
        return false;
    std::string_view addr = rest.substr(0, addrEnd), name = rest.substr(addrEnd + 1);
    if (!IsEscaped(addr) || !IsEscaped(name))
        return false;
    int64_t t = 0;
    auto [end, ec] = std::from_chars(time.data(), time.data() + time.size(), t);
    if (time.empty() || ec != std::errc() || end != time.data() + time.size() || t < 0)
        return false;
    out->kind = kind;
    out->time = t;
    out->addr.assign(addr);
    out->name.assign(name);
    return true;
}

// An entry counts for the window after its time. One dated further ahead
// than a window was written under a clock that has since been set back.
bool IsLive(int64_t t, int64_t now)
{
    return t > now - SESSMGR_THROTTLE_WINDOW && t <= now + SESSMGR_THROTTLE_WINDOW;
}

int Open(const char *muntDir, int64_t now, ThrottleFile *tf)
{
    char dir[FIO_PATH_MAX], lock[FIO_PATH_MAX];
    TProc_snprintf(dir, sizeof dir, "%s%s", muntDir, ROOT_SESSMGR_DIR);
    if (!PlatIsDir(dir)) {
        ErrMsg("[sessmgr] ERROR: no session directory: %s\n", dir);
        return -1;
    }
    SessMgrThrottlePath(muntDir, tf->path);
    TProc_snprintf(lock, sizeof lock, "%s%s", dir, "throttle.lock");
    if (FIOTouch(lock) != 0 || tf->held.Take(lock, FLOCK_EXCLUSIVE) != 0) {
        ErrMsg("[sessmgr] ERROR: can't lock %s\n", lock);
        return -1;
    }
    if (!PlatExists(tf->path))
        return 0;
    char *buf = nullptr;
    int len = 0;
    if (FIOReadFile(tf->path, &buf, &len) != 0) {
        ErrMsg("[sessmgr] ERROR: can't read %s\n", tf->path);
        return -1;
    }
    MemPtr<char> owner(buf);
    std::string_view text(buf ? buf : "", buf ? (size_t)len : 0);
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        Entry e;
        if (ParseEntry(line, &e) && IsLive(e.time, now))
            tf->entries.push_back(std::move(e));
        else
            tf->changed = true;
    }
    return 0;
}

// Called under the lock, so a fixed temporary name is safe.
int Save(ThrottleFile *tf)
{
    if (!tf->changed)
        return 0;
    std::string text;
    for (const Entry &e : tf->entries) {
        char head[40];
        TProc_snprintf(head, sizeof head, "%c %lld ", e.kind, (long long)e.time);
        text.append(head).append(e.addr).append(" ").append(e.name).append("\n");
    }
    char tmp[FIO_PATH_MAX], err[256];
    TProc_snprintf(tmp, sizeof tmp, "%s.tmp", tf->path);
    if (FIOReplaceFile(tf->path, tmp, text.data(), text.size(), 0600) != 0) {
        ErrMsg("[sessmgr] ERROR: can't write %s: %s\n", tf->path,
                PlatStrError(PlatErrno(), err, sizeof err));
        return -1;
    }
    return 0;
}

} // namespace

int SessMgrThrottlePath(const char *muntDir, char *out)
{
    if (!muntDir || !out)
        return -1;
    TProc_snprintf(out, FIO_PATH_MAX, "%s%s%s", muntDir, ROOT_SESSMGR_DIR, "throttle");
    return 0;
}

int SessMgrThrottleAttempt(const char *muntDir, const char *name, const char *addr, int64_t now, int *fRefused)
{
    if (!muntDir || !name || !addr || !fRefused)
        return -1;
    *fRefused = 0;
    ThrottleFile tf;
    if (Open(muntDir, now, &tf) != 0)
        return -1;
    std::string n = Escape(name), a = Escape(addr);
    int pairFailures = 0, nameFailures = 0;
    bool refused = false;
    for (const Entry &e : tf.entries) {
        bool sameName = e.name == n, samePair = sameName && e.addr == a;
        if (e.kind == 'F') {
            nameFailures += sameName;
            pairFailures += samePair;
        } else if ((e.kind == 'P' && samePair) || (e.kind == 'N' && sameName)) {
            refused = true;
        }
    }
    if (refused || pairFailures >= SESSMGR_THROTTLE_PAIR_MAX || nameFailures >= SESSMGR_THROTTLE_NAME_MAX) {
        *fRefused = 1;
        Save(&tf); // only drops aged entries: the refusal stands without it
        return 0;
    }
    tf.entries.push_back({'F', now, a, n});
    if (pairFailures + 1 == SESSMGR_THROTTLE_PAIR_MAX)
        tf.entries.push_back({'P', now, a, n});
    if (nameFailures + 1 == SESSMGR_THROTTLE_NAME_MAX)
        tf.entries.push_back({'N', now, a, n});
    tf.changed = true;
    return Save(&tf);
}

int SessMgrThrottleReset(const char *muntDir, const char *name, const char *addr, int64_t now)
{
    if (!muntDir || !name || !addr)
        return -1;
    ThrottleFile tf;
    if (Open(muntDir, now, &tf) != 0)
        return -1;
    std::string n = Escape(name), a = Escape(addr);
    // A refusal of the name stays unless this very attempt started it.
    size_t erased = std::erase_if(tf.entries, [&](const Entry &e) {
        return e.name == n && e.addr == a && (e.kind != 'N' || e.time == now);
    });
    tf.changed = tf.changed || erased > 0;
    return Save(&tf);
}
