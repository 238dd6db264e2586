/*
 * Sessions are kept on disk under a work directory. sess.db holds one "<key>\t<timeout seconds>"
 * line per session, and each key has a file sessfile/<first key character>/<key> with SID and ATTR
 * lines; that file's modification time is the session's last activity. SessNew makes a random key
 * hashed to hex, then appends the line and writes the file under an exclusive lock on sess.lock.
 * SessChk looks a key up under a shared lock; with touch it takes the exclusive lock, drops
 * expired entries first and renews the file's time. Every removal rewrites the database into a
 * temp file named after the process and renames it over sess.db.
 */
#include "sesslib/sesslib.h"

#include <md5.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "base/confparse.h"
#include "base/dukdebug.h"
#include "base/errmsg.h"
#include "base/fileio.h"
#include "base/flock.h"
#include "base/platform.h"
#include "base/textproc.h"

namespace {

const char kDbName[] = "sess.db";
const char kLockName[] = "sess.lock";
const char kSessFileDir[] = "sessfile" PATH_SEP_STR;
constexpr char kHexDigits[] = "0123456789abcdef";
// A failing rename is retried up to 60 times, 1000 ms apart, so for about a minute.
const int kRenameTries = 60;
const int kRenamePauseMs = 1000;

// The work directory resolved once per operation, so that walking the
// database costs no full-path computation per line.
struct SessDir {
    char path[FIO_PATH_MAX];
    // The length is cached so JoinPath copies the directory without measuring it again.
    size_t len;
};

const char *ErrText(int err, char *buf, int size) { return TProcSysErrMsg(err, buf, size); }

// The table is built at compile time. Entry i holds the two lowercase hex digits of i, e.g. 171
// gives 'a' (171>>4 = 10) and 'b' (171&15 = 11).
constexpr std::array<std::array<char, 2>, 256> MakeHexTable()
{
    std::array<std::array<char, 2>, 256> t{};
    for (int i = 0; i < 256; i++)
        t[i] = {kHexDigits[i >> 4], kHexDigits[i & 15]};
    return t;
}
constexpr auto kHexTable = MakeHexTable();

// out must hold 2n+1 characters, including the terminator.
void HexEncode(const unsigned char *bytes, size_t n, char *out)
{
    for (size_t i = 0; i < n; i++) {
        out[2 * i] = kHexTable[bytes[i]][0];
        out[2 * i + 1] = kHexTable[bytes[i]][1];
    }
    out[2 * n] = '\0';
}

// The key must have exactly SESS_KEY_LEN characters, all lowercase hex, which is the form
// HexEncode writes. Uppercase digits are refused.
bool IsKeyText(std::string_view s)
{
    if (s.size() != SESS_KEY_LEN)
        return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
}

// Refuses control characters, also those of the upper half (128 to 159).
bool HasIllegalChar(const char *s)
{
    // Masking with 0x7f maps 128 to 159 onto 0 to 31, e.g. 0x9b becomes 0x1b and is refused. Tab
    // and newline are refused too, which keeps sid and attr on their single SID and ATTR lines.
    for (; *s; s++)
        if ((static_cast<unsigned char>(*s) & 0x7f) < 32)
            return true;
    return false;
}

int ResolveDir(const char *workDir, SessDir *dir)
{
    if (!workDir) {
        ErrMsg("[sesslib] ERROR: NULL file path or name\n");
        return -1;
    }
    if (FIOGenFullPath(workDir, dir->path) != 0) {
        ErrMsg("[sesslib] ERROR: generate full path failed: '%s'\n", workDir);
        return -1;
    }
    dir->len = strlen(dir->path);
    return 0;
}

// out = dir + the pieces, all in one FIO_PATH_MAX buffer.
int JoinPath(const SessDir &dir, std::initializer_list<std::string_view> pieces, char *out)
{
    // The total length is checked before anything is copied, so on failure out is not written at
    // all.
    size_t len = dir.len;
    for (std::string_view p : pieces)
        len += p.size();
    if (len >= FIO_PATH_MAX) {
        std::string name;
        for (std::string_view p : pieces)
            name += p;
        ErrMsg("[sesslib] ERROR: file path or name too long: '%s', '%s'\n", dir.path,
                name.c_str());
        return -1;
    }
    char *w = out;
    memcpy(w, dir.path, dir.len);
    w += dir.len;
    for (std::string_view p : pieces) {
        memcpy(w, p.data(), p.size());
        w += p.size();
    }
    *w = '\0';
    return 0;
}

int SessSubDir(const SessDir &dir, const char *key, char *out)
{
    // Only the key's first character picks the subdirectory, so files spread over one directory
    // per hex digit.
    return JoinPath(dir, {kSessFileDir, std::string_view(key, 1), PATH_SEP_STR}, out);
}

int SessFilePath(const SessDir &dir, const char *key, char *out)
{
    return JoinPath(dir, {kSessFileDir, std::string_view(key, 1), PATH_SEP_STR, key}, out);
}

void RemoveSessFile(const SessDir &dir, const char *key)
{
    char path[FIO_PATH_MAX];
    // A file that is already gone is not reported.
    if (SessFilePath(dir, key, path) == 0 && PlatUnlink(path) != 0 && !PlatIsNoEntError(PlatErrno()))
        DLOG("[sesslib] WARN: cannot remove session file %s", path);
}

int FailLine(std::string_view line)
{
    ErrMsg("[sesslib] ERROR: failure line: %.*s\n", (int)line.size(), line.data());
    DLOG("[ParseSessLine] ERROR: failure line: %.*s", (int)line.size(), line.data());
    return -1;
}

// An optional sign and decimal digits up to the first other character; a
// value beyond int is refused rather than wrapped.
int ParseTimeout(std::string_view s, int *out)
{
    // Leading blanks and tabs are skipped, and digits stop at the first other character. For
    // example, " 600abc" gives 600, "-5" gives -5 and "" gives 0 with success. The loop stops once
    // v exceeds INT32_MAX+1, so int64 cannot overflow, and "-2147483648" still passes.
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
        i++;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    int64_t v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; i++) {
        v = v * 10 + (s[i] - '0');
        if (v > (int64_t)INT32_MAX + 1)
            return -1;
    }
    if (negative)
        v = -v;
    if (v > INT32_MAX || v < INT32_MIN)
        return -1;
    *out = (int)v;
    return 0;
}

// The whole file in one buffer; errno is kept for the caller's message.
int ReadWholeFile(const char *path, std::string *out)
{
    int fd = PlatOpenRead(path);
    if (fd < 0)
        return -1;
    // The size only presets the buffer. Reading continues, growing by 4096 bytes when full, until
    // a read returns 0.
    long long size = PlatFdSize(fd);
    out->resize(size > 0 ? (size_t)size : 0);
    size_t got = 0;
    for (;;) {
        if (got == out->size())
            out->resize(got + 4096);
        long r = PlatRead(fd, out->data() + got, out->size() - got);
        if (r < 0) {
            int err = PlatErrno();
            PlatClose(fd);
            // errno is restored after the close so the caller reports the read's error, not the
            // close's.
            PlatSetErrno(err);
            return -1;
        }
        if (r == 0)
            break;
        got += (size_t)r;
    }
    out->resize(got);
    PlatClose(fd);
    return 0;
}

// Every touching check reads every session file, so it is read with one
// open and read rather than through the general file loader.
int ReadSessFile(const char *path, char *sid, char *attr)
{
    std::string text;
    ConfParseScope cp;
    bool loaded = ReadWholeFile(path, &text) == 0;
    if (loaded) {
        // A leading UTF-8 byte order mark is skipped before parsing.
        size_t bom = TProcHasUtf8Bom(text.data(), (int)text.size()) ? 3 : 0;
        loaded = ConfParseInitMem(&cp, text.data() + bom, (int)(text.size() - bom)) == 0;
    }
    if (!loaded) {
        ErrMsg("[sesslib] ERROR: ConfParseInitFile fail: %s\n", path);
        return -1;
    }
    const char *value = nullptr;
    // Both keys are required. sid and attr must hold SESS_SID_SIZE and SESS_ATTR_SIZE characters,
    // and longer values are cut to those sizes.
    for (const char *name : {"SID", "ATTR"}) {
        if (ConfParseGet(&cp, name, &value) != 0) {
            ErrMsg("[sesslib] ERROR: ConfParseGet %s fail: %s\n", name, path);
            return -1;
        }
        if (name[0] == 'S')
            TProcStrCopy(sid, value, SESS_SID_SIZE);
        else
            TProcStrCopy(attr, value, SESS_ATTR_SIZE);
    }
    return 0;
}

int ParseLineIn(const SessDir &dir, std::string_view line, char *key, char *sid, char *attr,
                int64_t *lastTime, int *timeoutSec)
{
    // key stays empty for a line rejected before its key was read. CleanSessIn relies on this to
    // know whether there is a file to remove.
    key[0] = '\0';
    size_t tab = line.find('\t');
    if (tab == std::string_view::npos)
        return FailLine(line);
    // Only a well-formed key may name a file: a broken line must never lead
    // to a stat or unlink outside the session directories.
    std::string_view keyText = line.substr(0, std::min<size_t>(tab, SESS_KEY_LEN));
    if (!IsKeyText(keyText))
        return FailLine(line);
    memcpy(key, keyText.data(), SESS_KEY_LEN);
    key[SESS_KEY_LEN] = '\0';
    // The timeout is parsed from the text after the tab, e.g. "<key>\t600" gives 600 seconds.
    if (ParseTimeout(line.substr(tab + 1), timeoutSec) != 0)
        return FailLine(line);

    char path[FIO_PATH_MAX];
    if (SessFilePath(dir, key, path) != 0)
        return -1;
    // The line is valid only if its session file exists. That file's modification time is the last
    // activity.
    if (PlatMtime(path, lastTime) != 0) {
        char err[256];
        ErrMsg("[sesslib] ERROR: invalid file: %s %s\n", path,
                ErrText(PlatErrno(), err, sizeof err));
        return -1;
    }
    return ReadSessFile(path, sid, attr);
}

int ReadDb(const char *dbPath, std::string *text)
{
    if (ReadWholeFile(dbPath, text) == 0)
        return 0;
    char err[256];
    ErrMsg("[sesslib] ERROR: fopen failed: %s, %s\n", dbPath, ErrText(PlatErrno(), err, sizeof err));
    return -1;
}

// Calls fn for each line without its line feed and a carriage return before
// it; fn returns false to stop.
template <class Fn> void ForEachLine(std::string_view text, Fn fn)
{
    // For example, "a\r\nb\n" gives "a" then "b". A final line feed yields no extra empty line,
    // but an empty line in the middle is passed on as "".
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!fn(line))
            return;
    }
}

// The comparison is strict: with a 600-second timeout, a session idle for exactly 600 seconds has
// expired.
bool IsAlive(int64_t now, int64_t lastTime, int timeoutSec) { return now - lastTime < timeoutSec; }

// Counts the lines of db and tells whether its last byte is a line feed.
int CountLines(FILE *db, int *count, bool *endsInLineFeed)
{
    *count = 0;
    *endsInLineFeed = true;
    // The count starts from the beginning even though the file is open for appending. Reads are
    // not tied to the end.
    if (fseek(db, 0, SEEK_SET) != 0)
        return -1;
    char block[65536];
    size_t n;
    while ((n = fread(block, 1, sizeof block, db)) > 0) {
        *count += (int)std::count(block, block + n, '\n');
        *endsInLineFeed = block[n - 1] == '\n';
    }
    if (ferror(db))
        return -1;
    // An empty file gives count 0 with endsInLineFeed true. A last line without a line feed still
    // counts as one line.
    if (!*endsInLineFeed)
        (*count)++;
    return 0;
}

int MakeKey(const char *sid, char *key)
{
    // The random part makes keys unguessable and unique; the rest keeps the
    // key's origin traceable in a debugger.
    unsigned char random[16];
    if (PlatRandomBytes(random, sizeof random) != 0)
        return -1;
    char randomHex[2 * sizeof random + 1];
    HexEncode(random, sizeof random, randomHex);
    int64_t sec = 0;
    int ms = 0;
    PlatTimeNowMs(&sec, &ms);
    char raw[SESS_RAWKEY_SIZE];
    // The raw text is "<sid>_<thread>_<seconds>_<ms>_<random hex>". Only its hex hash becomes the
    // key.
    TProc_snprintf(raw, sizeof raw, "%s_%d_%d_%d_%s", sid, (int)PlatGetTid(), (int)(int32_t)sec, ms,
                   randomHex);
    return EncodeKey(key, raw);
}

int WriteSessFile(const SessDir &dir, const char *key, const char *sid, const char *attr)
{
    char err[256];
    char path[FIO_PATH_MAX];
    if (SessSubDir(dir, key, path) != 0)
        return -1;
    // The subdirectory for the key's first character is created on first use.
    if (!PlatIsDir(path) && FIOMkdirs(path) != 0) {
        ErrMsg("[sesslib] ERROR: create directory failed: %s: %s\n", path,
                ErrText(PlatErrno(), err, sizeof err));
        return -1;
    }
    if (SessFilePath(dir, key, path) != 0)
        return -1;
    std::string text;
    text.reserve(strlen(sid) + strlen(attr) + 12);
    // The file holds "SID <sid>\nATTR <attr>\n", the format ReadSessFile reads back.
    text.append("SID ").append(sid).append("\nATTR ").append(attr).append("\n");
    int fd = PlatCreateFile(path, 0644);
    bool ok = fd >= 0 && PlatWrite(fd, text.data(), text.size()) == (long)text.size();
    // errno is taken right after the write so the close cannot overwrite it. A close error
    // replaces it only when the write had succeeded.
    int sysErr = PlatErrno();
    if (fd >= 0 && PlatClose(fd) != 0 && ok) {
        ok = false;
        sysErr = PlatErrno();
    }
    if (!ok) {
        ErrMsg("[sesslib] ERROR: Can't create session file: %s %s\n", path,
                ErrText(sysErr, err, sizeof err));
        // A half-written file is removed, so no session file is left without its SID and ATTR.
        if (fd >= 0)
            PlatUnlink(path);
        return -1;
    }
    return 0;
}

// Puts the rewritten database in place in one step, so that there is no
// moment without a database. A rename that keeps failing is given up after a
// minute; the old database then stays as it was.
void ReplaceDb(const char *tmpPath, const char *dbPath)
{
    for (int i = 0; i < kRenameTries; i++) {
        if (PlatRename(tmpPath, dbPath) == 0)
            return;
        int err = PlatErrno();
        // These errors will not change by waiting, so the loop stops at once. Any other error is
        // retried after a pause.
        if (PlatIsNoEntError(err) || PlatIsInvalError(err) || PlatIsExistError(err))
            break;
        PlatSleepMs(kRenamePauseMs);
    }
    char err[256];
    ErrMsg("[sesslib] WARN: cannot replace %s: %s\n", dbPath, ErrText(PlatErrno(), err, sizeof err));
    DLOG("[CleanSess] WARN: cannot replace %s", dbPath);
    // The temp file is removed, and sess.db stays as it was.
    PlatUnlink(tmpPath);
}

// Flushes the rewritten database to the disk and closes it; on any failure
// it is removed, so that a short file never replaces the database. Without
// a change it is only removed.
int FinishTemp(FIOFilePtr tmp, const char *tmpPath, bool keep)
{
    if (!keep) {
        tmp.reset();
        PlatUnlink(tmpPath);
        return 0;
    }
    // The data is synced to the disk before the rename can make it the database.
    bool ok = fflush(tmp.get()) == 0 && !ferror(tmp.get()) && PlatFsync(fileno(tmp.get())) == 0;
    int sysErr = PlatErrno();
    // release() hands the stream to fclose, so FIOFilePtr does not close it a second time.
    if (fclose(tmp.release()) != 0 && ok) {
        ok = false;
        sysErr = PlatErrno();
    }
    if (ok)
        return 0;
    PlatUnlink(tmpPath);
    char err[256];
    ErrMsg("[sesslib] ERROR: temp file write failed: %s: %s\n", tmpPath, ErrText(sysErr, err, sizeof err));
    return -1;
}

// CleanSessIn rewrites sess.db without broken lines, expired sessions and the line of inputKey. A
// null inputKey drops only the first two. The caller holds the lock; the temp file is named after
// the process id.
int CleanSessIn(const char *inputKey, const SessDir &dir)
{
    char dbPath[FIO_PATH_MAX];
    char tmpPath[FIO_PATH_MAX];
    char tmpName[32];
    TProc_snprintf(tmpName, sizeof tmpName, "%d.tmp", PlatGetPid());
    if (JoinPath(dir, {kDbName}, dbPath) != 0 || JoinPath(dir, {tmpName}, tmpPath) != 0)
        return -1;
    std::string text;
    if (ReadDb(dbPath, &text) != 0)
        return -1;
    FIOFilePtr tmp(fopen(tmpPath, "wb"));
    if (!tmp) {
        ErrMsg("[sesslib] ERROR: temp file create failed\n");
        return -1;
    }

    int64_t now = PlatTimeNow();
    bool dropped = false;
    char key[SESS_KEY_SIZE];
    char sid[SESS_SID_SIZE];
    char attr[SESS_ATTR_SIZE];
    ForEachLine(text, [&](std::string_view line) {
        int64_t lastTime = 0;
        int timeoutSec = 0;
        // Each kept line is rewritten through PrintSessLine without sid and attr, so only
        // "<key>\t<timeout>" is written and its session file is left alone.
        bool keep = ParseLineIn(dir, line, key, sid, attr, &lastTime, &timeoutSec) == 0 &&
                    !(inputKey && strcmp(key, inputKey) == 0) && IsAlive(now, lastTime, timeoutSec);
        if (keep) {
            PrintSessLine(key, nullptr, tmp.get(), nullptr, nullptr, timeoutSec);
        } else {
            dropped = true;
            // The file of a dropped line is removed whenever its key could be read, even if the
            // line failed for another reason.
            if (key[0])
                RemoveSessFile(dir, key);
        }
        return true;
    });
    if (FinishTemp(std::move(tmp), tmpPath, dropped) != 0)
        return -1;
    // When nothing was dropped, the temp file was already deleted and sess.db is not replaced.
    if (dropped)
        ReplaceDb(tmpPath, dbPath);
    return 0;
}

// Looks up key in the database; fills the session's data on success.
int FindSess(const SessDir &dir, const char *key, char *sid, char *attr, int64_t *lastTime, int *timeoutSec)
{
    char dbPath[FIO_PATH_MAX];
    if (JoinPath(dir, {kDbName}, dbPath) != 0)
        return -1;
    std::string text;
    if (ReadDb(dbPath, &text) != 0)
        return -1;
    std::string_view found;
    bool hit = false;
    ForEachLine(text, [&](std::string_view line) {
        // The key is compared on its first SESS_KEY_LEN bytes only, and the first matching line
        // ends the walk.
        hit = line.size() >= SESS_KEY_LEN && memcmp(line.data(), key, SESS_KEY_LEN) == 0;
        if (hit)
            found = line;
        return !hit;
    });
    if (!hit) {
        ErrMsg("[sesslib] ERROR: session data not found\n");
        return -1;
    }
    char lineKey[SESS_KEY_SIZE];
    // The found line is parsed in full, so a missing session file still fails the lookup.
    return ParseLineIn(dir, found, lineKey, sid, attr, lastTime, timeoutSec);
}

} // namespace

// IsValidParam returns 1 for valid and 0 for invalid, unlike the 0/-1 of the other functions. A
// null sid, attr or key skips its checks; the timeout and touch flag are always checked. sid needs
// 1 to SESS_SID_SIZE-1 characters, while attr may be empty.
int IsValidParam(const char *sid, const char *attr, const char *key, int timeoutSec, int fTouch)
{
    if (sid) {
        size_t len = strlen(sid);
        if (len < 1 || len >= SESS_SID_SIZE) {
            ErrMsg("[sesslib] ERROR: invalid length of sid: (%d)\n", (int)len);
            return 0;
        }
        if (HasIllegalChar(sid)) {
            ErrMsg("[sesslib] ERROR: illegal char in sid\n");
            return 0;
        }
    }
    if (key && !IsKeyText(key)) {
        ErrMsg("[sesslib] ERROR: invalid key: '%s'\n", key);
        return 0;
    }
    if (attr) {
        size_t len = strlen(attr);
        if (len >= SESS_ATTR_SIZE) {
            ErrMsg("[sesslib] ERROR: invalid length of attr: (%d)\n", (int)len);
            return 0;
        }
        if (HasIllegalChar(attr)) {
            ErrMsg("[sesslib] ERROR: illegal char in attr\n");
            return 0;
        }
    }
    if (timeoutSec <= 0) {
        ErrMsg("[sesslib] ERROR: invalid timeout second: (%d)\n", timeoutSec);
        return 0;
    }
    if (fTouch != 0 && fTouch != 1) {
        ErrMsg("[sesslib] ERROR: invalid touch flag: (%d)\n", fTouch);
        return 0;
    }
    return 1;
}

// out must hold 2*MD5_DIGEST_LENGTH+1 characters, and the digest is written as lowercase hex.
int EncodeKey(char *out, const char *raw)
{
    if (!out || !raw) {
        ErrMsg("[sesslib] ERROR: NULL input when generate key\n");
        return -1;
    }
    MD5_CTX ctx;
    unsigned char digest[MD5_DIGEST_LENGTH];
    MD5Init(&ctx);
    MD5Update(&ctx, reinterpret_cast<const uint8_t *>(raw), strlen(raw));
    MD5Final(digest, &ctx);
    HexEncode(digest, sizeof digest, out);
    return 0;
}

int GenFilePathName(const char *name, char *out, const char *workDir)
{
    if (!name || !out || !workDir) {
        ErrMsg("[sesslib] ERROR: NULL file path or name\n");
        return -1;
    }
    SessDir dir;
    if (ResolveDir(workDir, &dir) != 0)
        return -1;
    // name is appended to the resolved work directory and fails if the result reaches
    // FIO_PATH_MAX.
    return JoinPath(dir, {name}, out);
}

int ParseSessLine(char *sid, char *attr, const char *line, char *key, const char *workDir, int64_t *lastTime,
                  int *timeoutSec)
{
    if (!sid || !attr || !line || !key || !lastTime || !timeoutSec) {
        ErrMsg("[sesslib] ERROR: args is null\n");
        return -1;
    }
    key[0] = '\0';
    SessDir dir;
    if (ResolveDir(workDir, &dir) != 0)
        return -1;
    return ParseLineIn(dir, line, key, sid, attr, lastTime, timeoutSec);
}

// With both sid and attr, PrintSessLine first writes the session file; the key is validated for
// that because it names a file. With either one null, only the line is written, and workDir is not
// used. A failed line write removes the new file, so no file exists without its line.
int PrintSessLine(const char *key, const char *attr, FILE *db, const char *workDir, const char *sid,
                  int timeoutSec)
{
    if (!key || !db) {
        ErrMsg("[sesslib] ERROR: args is null\n");
        return -1;
    }
    SessDir dir;
    bool withFile = sid && attr;
    if (withFile) {
        if (!IsKeyText(key)) {
            ErrMsg("[sesslib] ERROR: invalid key: '%s'\n", key);
            return -1;
        }
        if (ResolveDir(workDir, &dir) != 0 || WriteSessFile(dir, key, sid, attr) != 0)
            return -1;
    }
    if (fprintf(db, "%s\t%d\n", key, timeoutSec) < 0) {
        char err[256];
        ErrMsg("[sesslib] ERROR: write session line failed: %s\n", ErrText(PlatErrno(), err, sizeof err));
        if (withFile)
            RemoveSessFile(dir, key);
        return -1;
    }
    return 0;
}

// CleanSess takes no lock itself. Otherwise it does the same rewrite as SessDel.
int CleanSess(const char *inputKey, const char *workDir)
{
    DLOG("[CleanSess] Enter");
    SessDir dir;
    if (ResolveDir(workDir, &dir) != 0 || CleanSessIn(inputKey, dir) != 0) {
        DLOG("[CleanSess] ERROR: clean-up failed");
        return -1;
    }
    DLOG("[CleanSess] return: SUCCESS");
    return 0;
}

namespace {

// Steps of SessNew once the key is made: the line and the file under the
// exclusive lock, within the session limit.
int AddSession(const char *workDir, const char *sid, const char *attr, int timeoutSec, const char *key,
               int fForce)
{
    SessDir dir;
    char dbPath[FIO_PATH_MAX];
    char lockPath[FIO_PATH_MAX];
    if (ResolveDir(workDir, &dir) != 0 || JoinPath(dir, {kDbName}, dbPath) != 0 ||
        JoinPath(dir, {kLockName}, lockPath) != 0)
        return -1;
    // The lock file is created if missing, so the lock below has a file to take.
    if (FIOTouch(lockPath) != 0) {
        // Kept as is, "fialed": operators' log filters know this line.
        ErrMsg("[sesslib] ERROR: lock file %s touch fialed\n", lockPath);
        return -1;
    }
    FLockScope lock;
    if (lock.Take(lockPath, FLOCK_EXCLUSIVE) != 0) {
        ErrMsg("[sesslib] ERROR: flock fail when new sess\n");
        return -1;
    }
    char err[256];
    // "ab+" creates the database if it is missing and allows the line count to read it. Writes
    // always go to the end.
    FIOFilePtr db(fopen(dbPath, "ab+"));
    int count = 0;
    bool endsInLineFeed = true;
    if (!db || CountLines(db.get(), &count, &endsInLineFeed) != 0) {
        ErrMsg("[sesslib] ERROR: open failed: %s: %s\n", dbPath, ErrText(PlatErrno(), err, sizeof err));
        return -1;
    }
    // The count includes expired lines that have not been cleaned yet. fForce switches the limit
    // to SESS_MAX_FORCED, and a count equal to the limit is already refused.
    if (count >= (fForce ? SESS_MAX_FORCED : SESS_MAX_COUNT)) {
        // Kept as is, "too many session": operators' log filters know this line.
        ErrMsg("[sesslib] ERROR: too many session in db '%s'\n", dbPath);
        return -1;
    }
    fseek(db.get(), 0, SEEK_END);
    // A last line cut short must not swallow the new one.
    if (!endsInLineFeed)
        fputc('\n', db.get());
    if (PrintSessLine(key, attr, db.get(), workDir, sid, timeoutSec) != 0)
        return -1;
    // If the close fails, the line may not have reached the database, so the new session file is
    // removed.
    if (fclose(db.release()) != 0) {
        ErrMsg("[sesslib] ERROR: write session line failed: %s\n", ErrText(PlatErrno(), err, sizeof err));
        RemoveSessFile(dir, key);
        return -1;
    }
    return 0;
}

} // namespace

int SessNew(const char *workDir, const char *sid, const char *attr, int timeoutSec, char *key, int fForce)
{
    DLOG("[SessNew] Enter");
    if (!workDir || !sid || !key) {
        ErrMsg("[sesslib] ERROR: input data can't be NULL\n");
        return -1;
    }
    // key is emptied on every failure, so callers never see a key for a session that was not
    // stored.
    key[0] = '\0';
    if (!attr)
        attr = "";
    // The touch flag 1 is passed only so the validity check accepts it.
    if (!IsValidParam(sid, attr, nullptr, timeoutSec, 1))
        return -1;
    if (MakeKey(sid, key) != 0) {
        // Kept as is, "gengrate": operators' log filters know this line.
        ErrMsg("[sesslib] ERROR: fail when gengrate session key\n");
        key[0] = '\0';
        return -1;
    }
    if (AddSession(workDir, sid, attr, timeoutSec, key, fForce) != 0) {
        key[0] = '\0';
        return -1;
    }
    DLOG("[SessNew] return: SUCCESS");
    return 0;
}

// SessChk uses a shared lock for a plain check, so checks can run side by side. A touch takes the
// exclusive lock because it rewrites sess.db and the file's time. sid and attr are optional and
// are filled only on success.
int SessChk(const char *workDir, const char *key, int fTouch, char *sid, char *attr)
{
    DLOG("[SessChk] Enter");
    if (!workDir || !key) {
        ErrMsg("[sesslib] ERROR: input data can't be NULL\n");
        return -1;
    }
    if (!IsValidParam(nullptr, nullptr, key, 1, fTouch)) {
        ErrMsg("[sesslib] ERROR: invalid key or touch flag\n");
        return -1;
    }
    SessDir dir;
    char lockPath[FIO_PATH_MAX];
    if (ResolveDir(workDir, &dir) != 0 || JoinPath(dir, {kLockName}, lockPath) != 0)
        return -1;
    FLockScope lock;
    if (lock.Take(lockPath, fTouch ? FLOCK_EXCLUSIVE : FLOCK_SHARED) != 0) {
        ErrMsg("[sesslib] ERROR: flock fail when chk sess\n");
        return -1;
    }
    // With touch, expired sessions are dropped first, so an expired key simply is not found.
    // Without touch it is found and reported as expired.
    if (fTouch && CleanSessIn(nullptr, dir) != 0)
        return -1;

    char sidBuf[SESS_SID_SIZE];
    char attrBuf[SESS_ATTR_SIZE];
    int64_t lastTime = 0;
    int timeoutSec = 0;
    if (FindSess(dir, key, sidBuf, attrBuf, &lastTime, &timeoutSec) != 0)
        return -1;
    if (!IsAlive(PlatTimeNow(), lastTime, timeoutSec)) {
        ErrMsg("[sesslib] WARN: session expired\n");
        DLOG("[SessChk] WARN: session expired");
        return -1;
    }
    // A failed renewal only warns, and the check still succeeds.
    if (fTouch) {
        char path[FIO_PATH_MAX];
        if (SessFilePath(dir, key, path) != 0 || PlatSetTimesNow(path) != 0)
            ErrMsg("[sesslib] WARN: cannot renew session %s\n", key);
    }
    if (sid)
        TProcStrCopy(sid, sidBuf, SESS_SID_SIZE);
    if (attr)
        TProcStrCopy(attr, attrBuf, SESS_ATTR_SIZE);
    DLOG("[SessChk] return: SUCCESS");
    return 0;
}

// SessDel with a null key removes only expired and broken entries, as sso.cpp uses it. With a key,
// that session's line and file are removed as well.
int SessDel(const char *workDir, const char *key)
{
    DLOG("[SessDel] Enter");
    if (!workDir) {
        ErrMsg("[sesslib] ERROR: input data can't be NULL\n");
        return -1;
    }
    if (key && !IsKeyText(key)) {
        // Kept as is, the message written twice: operators' log filters know both lines.
        ErrMsg("[sesslib] ERROR: invalid key: '%s'\n", key);
        ErrMsg("[sesslib] ERROR: invalid key '%s'\n", key);
        return -1;
    }
    SessDir dir;
    char lockPath[FIO_PATH_MAX];
    if (ResolveDir(workDir, &dir) != 0 || JoinPath(dir, {kLockName}, lockPath) != 0)
        return -1;
    FLockScope lock;
    if (lock.Take(lockPath, FLOCK_EXCLUSIVE) != 0) {
        ErrMsg("[sesslib] ERROR: session lock fail when delsess\n");
        return -1;
    }
    if (CleanSessIn(key, dir) != 0) {
        ErrMsg("[sesslib] ERROR: clean sess failed\n");
        return -1;
    }
    DLOG("[SessDel] return: SUCCESS");
    return 0;
}
