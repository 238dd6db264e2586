// The Set-Cookie lines of the login program.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "base/platform.h"
#include "base/textproc.h"
#include "cgilib/cgilib.h"
#include "tools/sessmgr/sessmgr.h"

namespace {

// The preference fields after the language, as every search page reads
// them back; an invalid field is replaced by its default.
struct PrefFields {
    std::string dbList;
    std::string sortBy = "score";
    std::string direction = "down";
    int nRec = 10;
    int histCnt = 5;
    bool fWin = false, fRelTerm = true, fIdxList = false, fMoreOpt = false, fQSug = true;
};

bool IsIndexName(std::string_view name)
{
    // At most 20 characters, each a letter, digit, "-", "." or "_", and not ending in "."; for
    // example "docs.v2" passes, while "docs." and "my db" fail.
    if (name.empty() || name.size() > 20 || name.back() == '.')
        return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '.' || c == '_'))
            return false;
    return true;
}

bool IsDbList(std::string_view list)
{
    // Tokens are split at single blanks. An empty token, from a leading blank or two blanks in a
    // row, is allowed, as is "(default)" in any case, and an empty list is valid.
    while (!list.empty()) {
        size_t end = list.find(' ');
        std::string_view token = list.substr(0, end);
        bool isDefault = token.size() == 9 && TProcStrNCaseCmp(token.data(), "(default)", 9) == 0;
        if (!token.empty() && !isDefault && !IsIndexName(token))
            return false;
        list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
    }
    return true;
}

bool IsSortKey(std::string_view key)
{
    // Matched case-sensitively, so "Date" falls back to "score".
    for (const char *k : {"score", "date", "title", "size", "path", "author", "file"})
        if (key == k)
            return true;
    return false;
}

// A whole decimal number within [lo, hi], else fallback.
int NumberIn(std::string_view text, int lo, int hi, int fallback)
{
    // At most four digits, so n stays below 10000 and cannot overflow; "050" reads as 50, while
    // "-5" or "1e2" gives fallback.
    if (text.empty() || text.size() > 4)
        return fallback;
    int n = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return fallback;
        n = n * 10 + (c - '0');
    }
    return n >= lo && n <= hi ? n : fallback;
}

// A plain substring test: "window" also counts as "win".
bool Has(std::string_view text, const char *word) { return text.find(word) != std::string_view::npos; }

void ReadPrefFields(std::string_view cookie, PrefFields *pref)
{
    // Field 0 is the language and is never read, because the caller's lang replaces it. The first
    // six colons split off fields 0 to 5, and field 6 keeps the rest, colons included. For example
    // "en::::::" gives seven empty fields: an empty list, "score", "down", 10, 5, and every flag
    // off except query suggestions.
    std::string_view field[7];
    for (int i = 0; i < 6; i++) {
        size_t colon = cookie.find(':');
        if (colon == std::string_view::npos)
            return; // fewer than seven fields: the defaults stand
        field[i] = cookie.substr(0, colon);
        cookie = cookie.substr(colon + 1);
    }
    field[6] = cookie;
    // Built in a fresh PrefFields and copied out whole, so *pref is either left untouched or fully
    // replaced.
    PrefFields p;
    if (IsDbList(field[1]))
        p.dbList = field[1];
    if (IsSortKey(field[2]))
        p.sortBy = field[2];
    // Compared case-insensitively but stored as sent, so "UP" stays "UP".
    if (TProcStrCaseCmp(std::string(field[3]).c_str(), "up") == 0 ||
        TProcStrCaseCmp(std::string(field[3]).c_str(), "down") == 0)
        p.direction = field[3];
    // Row count 10 to 50, default 10; history count 0 to 10, default 5. Out-of-range text takes
    // the default, not the nearest bound: "60" rows gives 10.
    p.nRec = NumberIn(field[4], 10, 50, 10);
    p.histCnt = NumberIn(field[5], 0, 10, 5);
    p.fWin = Has(field[6], "win");
    p.fRelTerm = Has(field[6], "relterm");
    p.fIdxList = Has(field[6], "idxlist");
    p.fMoreOpt = Has(field[6], "moreopt");
    p.fQSug = !Has(field[6], "qsugoff");
    *pref = p;
}

// Each word is followed by a blank, and query suggestions appear only when off, as "qsugoff". With
// the struct defaults the result is "relterm ".
std::string OptionWords(const PrefFields &p)
{
    std::string words;
    if (p.fWin)
        words += "win ";
    if (p.fRelTerm)
        words += "relterm ";
    if (p.fIdxList)
        words += "idxlist ";
    if (p.fMoreOpt)
        words += "moreopt ";
    if (!p.fQSug)
        words += "qsugoff ";
    return words;
}

} // namespace

// Returns -1 only for a missing lang or a missing or empty output buffer, and 0 otherwise,
// including when the line had to drop its list.
int SessMgrPrefCookie(const char *lang, const char *oldCookie, int64_t now, char *out, int size)
{
    if (!lang || !out || size <= 0)
        return -1;
    PrefFields p;
    if (oldCookie)
        ReadPrefFields(oldCookie, &p);
    char expires[64];
    CGICookieDate(now, 1, expires, sizeof expires);
    // Each call rebuilds OptionWords and the whole line, so clearing dbList below changes the
    // second result.
    auto format = [&] {
        return TProc_snprintf(out, size, "Set-Cookie: DEVUZUZI=%s:%s:%s:%s:%d:%d:%s; Expires=%s; Path=/\r\n", lang,
                              p.dbList.c_str(), p.sortBy.c_str(), p.direction.c_str(), p.nRec, p.histCnt,
                              OptionWords(p).c_str(), expires);
    };
    // A cut line would lose its line end and run into the next header: a
    // database list too long for the line is dropped instead.
    if (format() >= size - 1) {
        p.dbList.clear();
        format();
    }
    return 0;
}

int SessMgrLoginCookie(const char *key, const char *name, const char *level, const char *loc, char *out,
                       int size)
{
    if (!key || !name || !level || !loc || !out || size <= 0)
        return -1;
    // Any level other than exactly "admin" is written as "U".
    char letter = strcmp(level, "admin") == 0 ? 'A' : 'U';
    // Script on a page never needs the login, and no other site may send it.
    TProc_snprintf(out, size, "Set-Cookie: DOREZEZ=%s!%s!%c!%s; Path=/; HttpOnly; SameSite=Strict\r\n", key, name,
                   letter, loc);
    return 0;
}

int SessMgrClearCookie(int64_t now, char *out, int size)
{
    if (!out || size <= 0)
        return -1;
    char expired[64];
    CGICookieDate(now, -2, expired, sizeof expired);
    // The value is empty, and the Path matches the login cookie's, so the browser treats the line
    // as the same cookie.
    TProc_snprintf(out, size, "Set-Cookie: DOREZEZ=; Path=/; Expires=%s; HttpOnly; SameSite=Strict\r\n", expired);
    return 0;
}
