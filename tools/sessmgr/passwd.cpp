// The password file muntserv/sessmgr/passwd: one account a line,
// "name:hash:level", the hash a crypt(3) text (yescrypt when written here).
#include <crypt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "base/errmsg.h"
#include "base/fileio.h"
#include "base/memptr.h"
#include "base/flock.h"
#include "base/platform.h"
#include "base/textproc.h"
#include "tools/sessmgr/sessmgr.h"

namespace {

// Relative to muntDir and ending in a separator, so "passwd" and "passwd.lock" can be appended
// directly.
const char kSessDir[] = "muntserv" PATH_SEP_STR "sessmgr" PATH_SEP_STR;

// Views into the text the line was parsed from; they stay valid only while that string lives.
struct PasswdLine {
    std::string_view name;
    std::string_view hash;
    std::string_view level;
};

// name:hash:level; the hash holds no ":", so the first and the last one
// delimit it.
bool ParseLine(std::string_view line, PasswdLine *out)
{
    // Traced on "bob::user": first is 3 and last is 4, so the hash is empty and the level is
    // "user". A line with a single colon (first == last) or an empty name is rejected, but an
    // empty hash or level is not.
    size_t first = line.find(':'), last = line.rfind(':');
    if (first == std::string_view::npos || first == last || first == 0)
        return false;
    out->name = line.substr(0, first);
    out->hash = line.substr(first + 1, last - first - 1);
    out->level = line.substr(last + 1);
    return true;
}

// Calls fn(line) for each line of text, without its line end.
template <typename Fn> void ForEachLine(std::string_view text, Fn fn)
{
    // A last line without "\n" is still visited, a final "\n" adds no empty line, and blank lines
    // in between are passed as empty views.
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        fn(line);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
}

int ReadWhole(const char *path, std::string *text)
{
    char *buf = nullptr;
    int len = 0;
    if (FIOReadFile(path, &buf, &len) != 0)
        return -1;
    MemPtr<char> owner(buf);
    // Assigned with an explicit length, so the file's bytes are kept even past a NUL; a null
    // buffer reads as empty.
    text->assign(buf ? buf : "", (size_t)len);
    return 0;
}

// The first line whose name matches exactly wins, so callers must pass a lower-cased name. An
// unreadable or missing file reads as an unknown user.
bool FindUser(const char *muntDir, const char *name, std::string *hash, std::string *level)
{
    char path[FIO_PATH_MAX];
    std::string text;
    if (SessMgrPasswdPath(muntDir, path) != 0 || ReadWhole(path, &text) != 0)
        return false;
    bool found = false;
    ForEachLine(text, [&](std::string_view line) {
        PasswdLine pl;
        if (!found && ParseLine(line, &pl) && pl.name == name) {
            hash->assign(pl.hash);
            level->assign(pl.level);
            found = true;
        }
    });
    return found;
}

// Lengths of hashes are no secret; their bytes are compared without an
// early exit.
bool SameText(const char *a, const char *b)
{
    size_t la = strlen(a), lb = strlen(b);
    // diff starts at 1 when the lengths differ, and bytes past b's end are compared with 0. For
    // a="ab" and b="abc", diff is 1 before the loop and the loop still runs over both bytes.
    unsigned diff = la != lb;
    for (size_t i = 0; i < la; i++)
        diff |= (unsigned char)a[i] ^ (unsigned char)(i < lb ? b[i] : 0);
    return diff == 0;
}

const char *Crypt(const char *password, const char *setting, crypt_data *data)
{
    const char *out = crypt_rn(password, setting, data, (int)sizeof *data);
    // A result beginning with "*" is crypt's failure token, so callers only ever see null on
    // failure.
    return out && out[0] != '*' ? out : nullptr;
}

// The work of checking a password against a fresh setting of the same
// cost, for a name that has no hash to check against.
void SpendOneHash(const char *password)
{
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    auto data = std::make_unique<crypt_data>();
    // Count 0 and no random bytes give the library's default cost with its own salt, the same call
    // SessMgrHashPassword uses, so the work matches a stored hash. The result is discarded.
    if (crypt_gensalt_rn("$y$", 0, nullptr, 0, setting, (int)sizeof setting))
        Crypt(password, setting, data.get());
}

// Called under the password file's lock, so a fixed temporary name is safe.
int WriteReplacing(const char *path, const std::string &text)
{
    char tmp[FIO_PATH_MAX], err[256];
    TProc_snprintf(tmp, sizeof tmp, "%s.tmp", path);
    if (FIOReplaceFile(path, tmp, text.data(), text.size(), 0600) != 0) {
        ErrMsg("[sessmgr] ERROR: can't write %s: %s\n", path, PlatStrError(PlatErrno(), err, sizeof err));
        return -1;
    }
    return 0;
}

// The file with the user's line replaced (first occurrence; later ones of
// the same name dropped) or appended; every other line kept as it was.
std::string WithUser(std::string_view old, const char *name, const std::string &entry, int *fAdded)
{
    // Traced on "a:h1:user\nb:h2:admin\na:h3:user\n" with name "a": the entry takes the first
    // line's place, the third line is dropped, and *fAdded is 0. Lines that do not parse are kept,
    // and a last line without an ending gains one.
    std::string text;
    bool done = false;
    ForEachLine(old, [&](std::string_view line) {
        PasswdLine pl;
        if (ParseLine(line, &pl) && pl.name == name) {
            if (!done)
                text += entry;
            done = true;
            return;
        }
        text.append(line);
        text += '\n';
    });
    if (!done)
        text += entry;
    *fAdded = !done;
    return text;
}

int MakeProfileDir(const char *muntDir, const char *name)
{
    char loc[SESSMGR_LOC_SIZE], dir[FIO_PATH_MAX];
    if (SessMgrProfileLoc(muntDir, name, loc, sizeof loc) != 0)
        return -1;
    TProc_snprintf(dir, sizeof dir, "%s%s%s", muntDir, "muntserv" PATH_SEP_STR, loc);
    // An existing directory is kept as it is; only a missing one is created.
    if (!PlatIsDir(dir) && FIOMkdirs(dir) != 0) {
        ErrMsg("[sessmgr] ERROR: can't create profile directory: %s\n", dir);
        return -1;
    }
    return 0;
}

} // namespace

int SessMgrNormalizeName(char *name)
{
    if (!name)
        return -1;
    // Lower-cased before any check, so the name is altered even when -1 is returned; only ASCII
    // letters are accepted afterwards.
    TProcToLower(name);
    size_t len = strlen(name);
    if (len < 1 || len > SESSMGR_NAME_MAX || name[0] == '.')
        return -1;
    for (const char *p = name; *p; p++) {
        char c = *p;
        bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
        if (!ok)
            return -1;
    }
    return 0;
}

int SessMgrIsValidLevel(const char *level)
{
    return level && (strcmp(level, "admin") == 0 || strcmp(level, "user") == 0);
}

int SessMgrPasswdPath(const char *muntDir, char *out)
{
    if (!muntDir || !out)
        return -1;
    // out must hold FIO_PATH_MAX bytes.
    TProc_snprintf(out, FIO_PATH_MAX, "%s%s%s", muntDir, kSessDir, "passwd");
    return 0;
}

int SessMgrProfileLoc(const char *muntDir, const char *name, char *out, int size)
{
    if (!muntDir || !name || !out || size <= 0)
        return -1;
    char marker[FIO_PATH_MAX];
    TProc_snprintf(marker, sizeof marker, "%s%s%s", muntDir, "muntserv" PATH_SEP_STR, "acct.ldap");
    // The marker is checked on each call, so creating or removing acct.ldap moves every later
    // profile location. The name is inserted unchanged.
    const char *accmgrDir = PlatExists(marker) ? "accmgr_LDAP" PATH_SEP_STR : "accmgr" PATH_SEP_STR;
    TProc_snprintf(out, size, "%s%s%s%s", accmgrDir, "profile" PATH_SEP_STR, name, PATH_SEP_STR);
    return 0;
}

int SessMgrHashPassword(const char *password, char *hash, int size)
{
    if (!password || !hash || size <= 0)
        return -1;
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    // A fresh salt each call, so the same password gives a different hash every time.
    if (!crypt_gensalt_rn("$y$", 0, nullptr, 0, setting, (int)sizeof setting)) {
        ErrMsg("[sessmgr] ERROR: can't make a salt\n");
        return -1;
    }
    auto data = std::make_unique<crypt_data>();
    const char *out = Crypt(password, setting, data.get());
    // The hash must fit in size with its NUL: a 383-character result fits 384 bytes, a
    // 384-character one is refused.
    if (!out || (int)strlen(out) >= size) {
        ErrMsg("[sessmgr] ERROR: can't hash the password\n");
        return -1;
    }
    TProcStrCopy(hash, out, size);
    return 0;
}

int SessMgrVerifyPassword(const char *password, const char *hash)
{
    // Only crypt's "$id$" hashes count: the old DES form would compare just
    // eight characters, and "*" or "!" marks a locked account.
    if (!password || !hash || hash[0] != '$')
        return 0;
    auto data = std::make_unique<crypt_data>();
    // Hashing with the stored hash as the setting reuses its method, salt and cost, so a match
    // reproduces the stored text exactly.
    const char *out = Crypt(password, hash, data.get());
    return out && SameText(out, hash);
}

int SessMgrCheckLogin(const char *muntDir, const char *name, const char *password, char *level, int levelSize)
{
    if (!muntDir || !name || !password || !level || levelSize <= 0)
        return -1;
    // Cleared first, so every failure path leaves level empty.
    level[0] = '\0';
    if (!name[0] || !password[0])
        return -1;
    std::string hash, lvl;
    if (!FindUser(muntDir, name, &hash, &lvl)) {
        SpendOneHash(password);
        return -1;
    }
    if (!SessMgrVerifyPassword(password, hash.c_str()))
        return -1;
    // The level is checked on reading, so a line with any other level fails even with the right
    // password.
    if (!SessMgrIsValidLevel(lvl.c_str())) {
        ErrMsg("[sessmgr] ERROR: unknown level of user %s: %s\n", name, lvl.c_str());
        return -1;
    }
    TProcStrCopy(level, lvl.c_str(), levelSize);
    return 0;
}

int SessMgrSetUser(const char *muntDir, const char *name, const char *password, const char *level,
                   int *fAdded)
{
    if (!muntDir || !name || !password || !level || !fAdded)
        return -1;
    char checked[SESSMGR_NAME_MAX + 2];
    TProcStrCopy(checked, name, sizeof checked);
    // The name must already be normalized: the copy is lower-cased and compared back, so "Bob" is
    // refused rather than stored as "bob". The length test comes first, so a long name cannot pass
    // through a truncated copy.
    if (strlen(name) > SESSMGR_NAME_MAX || SessMgrNormalizeName(checked) != 0 || strcmp(checked, name) != 0 ||
        !SessMgrIsValidLevel(level) || !password[0] || strlen(password) > SESSMGR_PASS_MAX)
        return -1;
    char dir[FIO_PATH_MAX], path[FIO_PATH_MAX], lock[FIO_PATH_MAX];
    TProc_snprintf(dir, sizeof dir, "%s%s", muntDir, kSessDir);
    if (!PlatIsDir(dir)) {
        ErrMsg("[sessmgr] ERROR: no session directory: %s\n", dir);
        return -1;
    }
    char hash[SESSMGR_HASH_SIZE];
    // The hash and the profile directory are made before the lock is taken, so the slow hash does
    // not hold it. The directory remains even if the write below fails.
    if (SessMgrHashPassword(password, hash, sizeof hash) != 0 || MakeProfileDir(muntDir, name) != 0)
        return -1;
    SessMgrPasswdPath(muntDir, path);
    TProc_snprintf(lock, sizeof lock, "%s%s", dir, "passwd.lock");
    FLockScope held;
    if (FIOTouch(lock) != 0 || held.Take(lock, FLOCK_EXCLUSIVE) != 0) {
        ErrMsg("[sessmgr] ERROR: can't lock %s\n", lock);
        return -1;
    }
    std::string old;
    // A missing file counts as empty, so the first user creates it. A failed read of an existing
    // file stops here rather than rewriting the file from nothing.
    if (PlatExists(path) && ReadWhole(path, &old) != 0)
        return -1;
    std::string entry = std::string(name) + ":" + hash + ":" + level + "\n";
    return WriteReplacing(path, WithUser(old, name, entry, fAdded));
}
