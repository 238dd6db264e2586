/*
 * Gathers a user's search preferences from a profile file layered over the server's default file,
 * from the "DEVUZUZI" cookie, or from built-in values, and writes them back as that cookie. Most
 * values pass through the same setters, which check a value whole and put a fixed fallback in
 * place of a bad one. ReadFiles reads each key through GetConfValueFromUserDef, so the user's file
 * wins and the default file fills gaps. The cookie's ":"-separated fields are read in the order
 * CGIPrefGenCookie writes them, and reading needs the CGI library to have parsed the request.
 */
#include "cgipref/cgipref.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "access/cgiindexdb.h"
#include "base/confparse.h"
#include "base/dukdebug.h"
#include "base/errmsg.h"
#include "base/platform.h"
#include "base/textproc.h"
#include "cgilib/cgilib.h"
#include "muntcgi/core.h"

namespace {

const char kDefaultWord[] = "(default)";
// Excludes the NUL, so it can be used as a prefix length for comparisons.
const int kDefaultWordLen = sizeof kDefaultWord - 1;

void DefaultFilePath(char *path, int size)
{
    // muntDir is joined straight to the relative name; no separator is added between them.
    TProc_snprintf(path, size, "%s%s", _sys.muntDir, CGIPREF_DEFAULT_FILE);
}

int ToInt(const char *value)
{
    // strtol gives 0 for text without digits, and results are clamped to the int32 range; for
    // example "99999999999" becomes INT32_MAX, which SetNRec then replaces with 10.
    long v = strtol(value, nullptr, 10);
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int)v;
}

int YesFlag(const char *value) { return TProcStrCaseCmp(value, "Yes") == 0 ? 1 : 0; }

// Each setter validates the whole value before copying, so that a value too
// long for its field can never be cut into a valid one.
void SetLang(CGIPref *pref, const char *value)
{
    TProcStrCopy(pref->lang, CGIPrefIsValidLang(value) ? value : kDefaultWord, sizeof pref->lang);
}

void SetDbList(CGIPref *pref, const char *value)
{
    TProcStrCopy(pref->dbList, CGIPrefIsValidDbList(value) ? value : "", sizeof pref->dbList);
}

void SetSortBy(CGIPref *pref, const char *value)
{
    TProcStrCopy(pref->sortBy, CGIPrefIsValidSortBy(value) ? value : "score", sizeof pref->sortBy);
}

void SetDirection(CGIPref *pref, const char *value)
{
    TProcStrCopy(pref->direction, CGIPrefIsValidDirection(value) ? value : "down", sizeof pref->direction);
}

void SetNRec(CGIPref *pref, const char *value)
{
    int n = ToInt(value);
    // Anything outside 10 to 50 becomes 10; for example "5" and "abc" (read as 0) both give 10.
    pref->nRec = n >= 10 && n <= 50 ? n : 10;
}

void SetHistCnt(CGIPref *pref, const char *value)
{
    int n = ToInt(value);
    // 0 is a valid count here; values outside 0 to 10, such as -1, become 5.
    pref->histCnt = n >= 0 && n <= 10 ? n : 5;
}

// A list that starts with "(default)" stands for the default file's list:
// whatever follows the word is replaced by it.
void ExpandDefault(CGIPref *pref)
{
    // The prefix match ignores case and needs no blank after the word, so "(DEFAULT) a b" becomes
    // "(default) " followed by defDbList; the names a and b are dropped.
    if (TProcStrNCaseCmp(pref->dbList, kDefaultWord, kDefaultWordLen) == 0)
        TProc_snprintf(pref->dbList, sizeof pref->dbList, "%s %s", kDefaultWord, pref->defDbList);
}

int ReadKey(const char **value, const char *key, ConfParse *userConf, ConfParse *defConf)
{
    if (GetConfValueFromUserDef(value, key, userConf, defConf) == 0)
        return 0;
    DLOG("[CGIPrefGetFromFile] ERROR: GetConfValueFromUserDef fail: %s", key);
    ErrMsg("[cgi.pref] ERROR: GetConfValueFromUserDef fail: %s\n", key);
    return -1;
}

int ReadFiles(CGIPref *pref, ConfParse *userConf, ConfParse *defConf)
{
    // v is reused for every key; each setter copies the value into pref before the next read.
    const char *v = nullptr;
    if (ReadKey(&v, "Language", userConf, defConf) != 0)
        return -1;
    SetLang(pref, v);

    if (ReadKey(&v, "DefIdxList", userConf, defConf) != 0)
        return -1;
    SetDbList(pref, v);
    const char *def = nullptr;
    // Read from the default file alone, so "(default)" always means the server's list, even when
    // the user's file sets its own DefIdxList.
    if (ConfParseGet(defConf, "DefIdxList", &def) != 0) {
        DLOG("[CGIPrefGetFromFile] ERROR: ConfParseGet fail: %s", "DefIdxList");
        ErrMsg("[cgi.pref] ERROR: ConfParseGet fail: %s\n", "DefIdxList");
        return -1;
    }
    TProcStrCopy(pref->defDbList, CGIPrefIsValidDbList(def) ? def : "", sizeof pref->defDbList);
    // Must run after defDbList is filled, because it copies that field.
    ExpandDefault(pref);

    if (ReadKey(&v, "ResultSortBy", userConf, defConf) != 0)
        return -1;
    SetSortBy(pref, v);
    if (ReadKey(&v, "SortDirect", userConf, defConf) != 0)
        return -1;
    SetDirection(pref, v);
    if (ReadKey(&v, "NumOfResult", userConf, defConf) != 0)
        return -1;
    SetNRec(pref, v);

    // Kept as is, "ShowHotSmilar": stored prefer.conf files use this key.
    const struct {
        const char *key;
        int *flag;
    } flags[] = {{"OpenNewWindow", &pref->fWin},
                 {"ShowRelTerm", &pref->fRelTerm},
                 {"ShowIdxList", &pref->fIdxList},
                 {"ShowOption", &pref->fMoreOpt},
                 {"ShowHotSmilar", &pref->fQSug}};
    for (const auto &f : flags) {
        // The first missing key stops the read, and the fields set before it stay in pref.
        if (ReadKey(&v, f.key, userConf, defConf) != 0)
            return -1;
        *f.flag = YesFlag(v);
    }

    if (ReadKey(&v, "ShowLastQueryNum", userConf, defConf) != 0)
        return -1;
    SetHistCnt(pref, v);
    return 0;
}

// A plain substring search, so "win" also matches inside a longer word; CGIPrefGenCookie separates
// the words with blanks.
bool HasWord(std::string_view options, std::string_view word) { return options.find(word) != std::string_view::npos; }

} // namespace

int CGIPrefIsValidLang(const char *lang)
{
    if (!lang)
        return 0;
    // Exact, case-sensitive match, unlike direction, which ignores case.
    for (const char *ok : {"en", "cht", "chs", "jp", kDefaultWord})
        if (strcmp(lang, ok) == 0)
            return 1;
    return 0;
}

int CGIPrefIsValidSortBy(const char *sortBy)
{
    if (!sortBy)
        return 0;
    for (const char *ok : {"score", "date", "title", "size", "path", "author", "file"})
        if (strcmp(sortBy, ok) == 0)
            return 1;
    return 0;
}

int CGIPrefIsValidDirection(const char *direction)
{
    if (!direction)
        return 0;
    return TProcStrCaseCmp(direction, "up") == 0 || TProcStrCaseCmp(direction, "down") == 0 ? 1 : 0;
}

int CGIPrefIsValidDbList(const char *dbList)
{
    if (!dbList)
        return 0;
    TProcTok tok;
    // Splits on blanks; an empty list yields no tokens and counts as valid.
    TProcTokInit(&tok, dbList, (int)strlen(dbList), " ", 1);
    const char *token = nullptr;
    int len = 0;
    while (TProcTokNext(&tok, &token, &len) == 0) {
        // The token is not NUL-terminated, so it is copied before the C-string checks.
        std::string name(token, (size_t)len);
        if (TProcStrCaseCmp(name.c_str(), kDefaultWord) != 0 && !CGIIndexDbIsValidName(name.c_str()))
            return 0;
    }
    return 1;
}

int GetConfValueFromUserDef(const char **value, const char *key, ConfParse *userConf, ConfParse *defConf)
{
    if (!value || !key || !defConf) {
        ErrMsg("[cgi.pref] ERROR: null args in %s\n", "GetConfValueFromUserDef");
        return -1;
    }
    *value = nullptr;
    // A key the user's file lacks falls through to the default file.
    if (userConf && ConfParseFind(userConf, key, value) == 0)
        return 0;
    if (ConfParseGet(defConf, key, value) == 0)
        return 0;
    DLOG("[GetConfValueFromUserDef] ERROR: ConfParseGet fail: %s", key);
    ErrMsg("[cgi.pref] ERROR: ConfParseGet fail: %s\n", key);
    return -1;
}

int CGIPrefGetFromFile(CGIPref *pref, const char *profile)
{
    DLOG("[CGIPrefGetFromFile] Enter");
    if (!pref) {
        ErrMsg("[cgi.pref] ERROR: CGIPrefGetFromFile args pref is NULL\n");
        return -1;
    }
    if (!profile) {
        ErrMsg("[cgi.pref] ERROR: CGIPrefGetFromFile args profile is NULL\n");
        return -1;
    }
    char defPath[MUNTCGI_PATH_MAX];
    DefaultFilePath(defPath, sizeof defPath);
    // The values ReadFiles takes point into these parsers; they are copied into pref before the
    // parsers go out of scope.
    ConfParseScope defConf;
    if (ConfParseInitFile(&defConf, defPath) != 0) {
        DLOG("[CGIPrefGetFromFile] ERROR: ConfParseInitFile fail: %s", defPath);
        ErrMsg("[cgi.pref] ERROR: ConfParseInitFile fail: %s\n", defPath);
        return -1;
    }
    ConfParseScope userFile;
    ConfParse *userConf = nullptr;
    // Comparing paths without regard to case keeps the default file from being read a second time
    // as its own override.
    if (TProcStrCaseCmp(profile, defPath) == 0) {
        DLOG("[CGIPrefGetFromFile] profile is the default file: %s", profile);
    } else if (ConfParseInitFile(&userFile, profile) != 0) {
        DLOG("[CGIPrefGetFromFile] WARN: no profile, use the default file: %s", profile);
    } else {
        userConf = &userFile;
    }
    // Cleared before reading; if the read fails, pref is left partly filled.
    pref->fEmpty = 0;
    if (ReadFiles(pref, userConf, &defConf) != 0)
        return -1;
    DLOG("[CGIPrefGetFromFile] return: SUCCESS");
    return 0;
}

int CGIPrefGetFromCookie(CGIPref *pref)
{
    DLOG("[CGIPrefGetFromCookie] Enter");
    if (!pref)
        return -1;
    char cookie[CGI_COOKIE_BUF];
    if (CGIGetCookie("DEVUZUZI", cookie) != CGILIB_OK) {
        DLOG("[CGIPrefGetFromCookie] ERROR: no 'DEVUZUZI' cookie");
        return -1;
    }
    DLOG("[CGIPrefGetFromCookie] cookie: %s", cookie);
    // Six fields end at a ":"; the options are the rest.
    std::string field[6];
    std::string_view rest(cookie);
    for (std::string &f : field) {
        size_t colon = rest.find(':');
        if (colon == std::string_view::npos) {
            DLOG("[CGIPrefGetFromCookie] ERROR: too few fields in 'DEVUZUZI' cookie");
            return -1;
        }
        f = rest.substr(0, colon);
        rest.remove_prefix(colon + 1);
    }
    SetLang(pref, field[0].c_str());
    SetDbList(pref, field[1].c_str());
    SetSortBy(pref, field[2].c_str());
    SetDirection(pref, field[3].c_str());
    SetNRec(pref, field[4].c_str());
    // Taken without the 0 to 10 range check that the file path applies.
    pref->histCnt = ToInt(field[5].c_str());
    pref->fWin = HasWord(rest, "win") ? 1 : 0;
    pref->fRelTerm = HasWord(rest, "relterm") ? 1 : 0;
    pref->fIdxList = HasWord(rest, "idxlist") ? 1 : 0;
    pref->fMoreOpt = HasWord(rest, "moreopt") ? 1 : 0;
    // Inverted: the suggestion flag is on unless "qsugoff" appears.
    pref->fQSug = HasWord(rest, "qsugoff") ? 0 : 1;
    // A "(default)" list from the cookie stays unexpanded, because there is no default list here
    // to expand it with.
    pref->defDbList[0] = '\0';
    pref->fEmpty = 0;
    DLOG("[CGIPrefGetFromCookie] return: SUCCESS");
    return 0;
}

int CGIPrefGetDefault(CGIPref *pref)
{
    DLOG("[CGIPrefGetDefault] Enter");
    // A null pref also returns 0.
    if (!pref)
        return 0;
    char defPath[MUNTCGI_PATH_MAX];
    DefaultFilePath(defPath, sizeof defPath);
    if (CGIPrefGetFromFile(pref, defPath) == 0)
        return 0;
    DLOG("[CGIPrefGetDefault] WARN: no default file, use built-in defaults");
    *pref = CGIPref{};
    pref->fEmpty = 1;
    TProcStrCopy(pref->sortBy, "score", sizeof pref->sortBy);
    TProcStrCopy(pref->direction, "down", sizeof pref->direction);
    pref->nRec = 10;
    pref->histCnt = 5;
    pref->fRelTerm = 1;
    pref->fQSug = 1;
    return 0;
}

char *CGIPrefGenCookie(const CGIPref *pref, char *buf, int size)
{
    DLOG("[CGIPrefGenCookie] Enter");
    if (!pref || !buf || size <= 0)
        return buf;
    // All five words together take 36 characters, which fits within CGIPREF_OPTIONS_MAX.
    char options[CGIPREF_OPTIONS_MAX + 1] = "";
    const struct {
        bool on;
        const char *word;
    } words[] = {{pref->fWin == 1, "win "},
                 {pref->fRelTerm == 1, "relterm "},
                 {pref->fIdxList == 1, "idxlist "},
                 {pref->fMoreOpt == 1, "moreopt "},
                 {pref->fQSug == 0, "qsugoff "}};
    for (const auto &w : words)
        if (w.on)
            TProcStrCat(options, w.word, sizeof options);
    char expires[64];
    CGICookieDate(PlatTimeNow(), 1, expires, sizeof expires);
    // With only 1 byte there is room for nothing but the NUL.
    if (size == 1) {
        buf[0] = '\0';
        return buf;
    }
    // The fields come in the same order CGIPrefGetFromCookie splits them, with options last, after
    // the sixth ":".
    TProc_snprintf(buf, size, "Set-Cookie: DEVUZUZI=%s:%s:%s:%s:%d:%d:%s; Expires=%s; Path=/\r\n", pref->lang,
                   pref->dbList, pref->sortBy, pref->direction, pref->nRec, pref->histCnt, options, expires);
    DLOG("[CGIPrefGenCookie] cookie: %s", buf);
    return buf;
}
