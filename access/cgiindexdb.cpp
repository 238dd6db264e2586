/*
 * Lists the server's index databases by writing a "ListDB" request with the session key into a
 * command file, passing it to the control program through MUNTCGIApiExec, and parsing the text
 * answer into a calloc'ed array of CGIIndexDb. The answer is split into blocks at an empty line,
 * with CR LF or LF chosen once for the whole text. Each block gets its own ConfParse, and
 * ParseBlock fills one record from its keys. CmdFileScope deletes the command file on every way
 * out. CGIIndexDbIsValidName separately checks a name's length and characters.
 */
#include "access/cgiindexdb.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "base/confparse.h"
#include "base/dukdebug.h"
#include "base/memptr.h"
#include "base/errmsg.h"
#include "base/extbuf.h"
#include "base/platform.h"
#include "base/textproc.h"
#include "muntcgi/core.h"

namespace {

// An empty line, in either line-end style, ends a block; kBlanks are skipped before each block.
const char kWinSep[] = "\r\n\r\n";
const char kUnixSep[] = "\n\n";
const char kBlanks[] = "\r\n\t ";

// The command file goes as soon as the control program has read it, and on
// every way out before that.
class CmdFileScope {
public:
    // Only the pointer is kept, so the path's buffer must outlive the scope; CGIIndexDbList keeps
    // both in the same frame.
    explicit CmdFileScope(const char *path) : path_(path) {}
    CmdFileScope(const CmdFileScope &) = delete;
    CmdFileScope &operator=(const CmdFileScope &) = delete;
    ~CmdFileScope() { Remove(); }
    // Clearing path_ makes a second call, and the destructor after an explicit Remove, do nothing.
    void Remove()
    {
        if (path_)
            remove(path_);
        path_ = nullptr;
    }

private:
    const char *path_;
};

// ok covers fopen, any write error and fclose. The errno text is taken before remove runs, so it
// describes the failed write rather than the removal.
int WriteCmdFile(const char *path)
{
    FILE *f = fopen(path, "w");
    bool ok = f != nullptr;
    if (f) {
        fprintf(f, "SessKey %s\n", _sys.login.sessKey);
        fprintf(f, "ReqType ListDB\n");
        // A request cut short by a full disk must not reach the control program.
        ok = !ferror(f);
        if (fclose(f) != 0)
            ok = false;
    }
    if (ok)
        return 0;
    char err[256];
    TProcSysErrMsg(PlatErrno(), err, sizeof err);
    if (f)
        remove(path);
    // Kept as is, no blank after "failed:": operators' log filters know these lines.
    DLOG("[CGIIndexDbList] ERROR: create cmd file failed:%s, %s: %s", "CGIIndexDbList", path, err);
    ErrMsg("[cgi.indexdb] ERROR: create cmd file failed:%s, %s: %s\n", "CGIIndexDbList", path, err);
    return -1;
}

// Returns -1 so that callers can write "return Fail(...)".
int Fail(const char *trace, const char *message)
{
    DLOG("%s", trace);
    ErrMsg("%s", message);
    return -1;
}

// Decimal as the server's 32-bit reader takes it: overflow saturates.
int32_t ToInt32(long long v)
{
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return (int32_t)v;
}

// strtoll stops at the first non-digit, so "12abc" reads as 12 and "abc" reads as 0.
int32_t ReadInt32(const char *value) { return ToInt32(strtoll(value, nullptr, 10)); }

// The search resumes past each match, so matches never overlap: "\n\n\n" counts one "\n\n". Only
// blocks followed by the separator are counted, so "A\n\nB" counts 1.
size_t CountSeparators(std::string_view text, std::string_view sep)
{
    size_t n = 0;
    for (size_t at = text.find(sep); at != std::string_view::npos; at = text.find(sep, at + sep.size()))
        n++;
    return n;
}

// Returns text.size() when only blanks remain, so the next find from there gives npos.
size_t SkipBlanks(std::string_view text, size_t at)
{
    size_t p = text.find_first_not_of(kBlanks, at);
    return p == std::string_view::npos ? text.size() : p;
}

// Case-insensitive, so "xml" gives CGIINDEXDB_XML; any other word gives 0.
int TypeCode(const char *value)
{
    static const struct {
        const char *word;
        int code;
    } types[] = {{"DOC", CGIINDEXDB_DOC}, {"WEB", CGIINDEXDB_WEB}, {"XML", CGIINDEXDB_XML}, {"DB", CGIINDEXDB_DB}};
    for (const auto &t : types)
        if (TProcStrCaseCmp(value, t.word) == 0)
            return t.code;
    return 0;
}

// Fills db from one block. -1 when one of the keys that make a database is
// missing, which ends the list there.
int ParseBlock(ConfParse *cp, int idx, CGIIndexDb *db)
{
    const char *v = nullptr;
    if (ConfParseGet(cp, "DBName", &v) != 0) {
        DLOG("ConfParseGet DBName failed");
        return -1;
    }
    TProcStrCopy(db->name, v, sizeof db->name);
    DLOG("[CGIIndexDbList] allDb[%d].name: %s", idx, db->name);

    if (ConfParseGet(cp, "DBDescp", &v) != 0) {
        DLOG("ConfParseGet DBDescp failed");
        return -1;
    }
    TProcStrCopy(db->descp, v, sizeof db->descp);
    DLOG("[CGIIndexDbList] allDb[%d].descp: %s", idx, db->descp);

    if (ConfParseGet(cp, "DBType", &v) != 0) {
        DLOG("ConfParseGet DBType failed");
        return -1;
    }
    db->type = TypeCode(v);
    DLOG("[CGIIndexDbList] allDb[%d].type: %d", idx, db->type);

    // A status is "<word> <detail>"; a value without the detail is taken as
    // a stopped database, as when the key is missing.
    const char *space = nullptr;
    if (ConfParseFind(cp, "Status", &v) == 0 && (space = strchr(v, ' ')) != nullptr)
        TProcCopyN(db->status, v, (int)(space - v), sizeof db->status);
    else
        TProcStrCopy(db->status, "Stop", sizeof db->status);
    // Rebuild applies only to a stopped database: "Running x" with Rebuild "Yes" stays "Running".
    if (ConfParseFind(cp, "Rebuild", &v) == 0 && strcmp(v, "Yes") == 0 && strcmp(db->status, "Stop") == 0)
        TProcStrCopy(db->status, "Rebuild", sizeof db->status);
    DLOG("[CGIIndexDbList] allDb[%d].status: %s", idx, db->status);

    // Saturated to 32 bits before widening, so the 64-bit field never exceeds INT32_MAX; -1 marks
    // a missing key.
    db->lastTime = ConfParseFind(cp, "LastIndexBeg", &v) == 0 ? (int64_t)ReadInt32(v) : -1;
    DLOG("[CGIIndexDbList] allDb[%d].lastTime: %d", idx, (int)db->lastTime);

    db->nLastIdxRec = ConfParseFind(cp, "IndexRecCount", &v) == 0 ? ReadInt32(v) : 0;
    DLOG("[CGIIndexDbList] allDb[%d].nLastIdxRec: %d", idx, db->nLastIdxRec);

    // Read wide: an index past 2 TB still reports its size in MB.
    db->nLastIdxSize = ConfParseFind(cp, "LastIndexSizeKb", &v) == 0 ? ToInt32(strtoll(v, nullptr, 10) / 1024) : 0;
    DLOG("[CGIIndexDbList] allDb[%d].nLastIdxSize: %d", idx, db->nLastIdxSize);

    TProcStrCopy(db->owner, ConfParseGet(cp, "Owner", &v) == 0 ? v : "root", sizeof db->owner);
    DLOG("[CGIIndexDbList] allDb[%d].owner: %s", idx, db->owner);

    db->fRTMode = ConfParseFind(cp, "DBMonitor", &v) == 0 && strcmp(v, "Yes") == 0 ? 1 : 0;
    DLOG("[CGIIndexDbList] allDb[%d].fRTMode: %d", idx, db->fRTMode);

    // db arrives zeroed, but lastDisConnTime must be set to -1 here so that a database without
    // monitoring reports it missing.
    db->rtStatus[0] = '\0';
    db->lastDisConnTime = -1;
    if (db->fRTMode) {
        if (ConfParseFind(cp, "RTStatus", &v) == 0)
            TProcStrCopy(db->rtStatus, v, sizeof db->rtStatus);
        if (ConfParseFind(cp, "LastDisConnTime", &v) == 0) {
            // A value of 0, or text that does not parse, leaves -1.
            long long t = strtoll(v, nullptr, 10);
            if (t != 0)
                db->lastDisConnTime = t;
        }
    }
    DLOG("[CGIIndexDbList] allDb[%d].rtStatus: %s", idx, db->rtStatus);
    DLOG("[CGIIndexDbList] allDb[%d].lastDisConnTime: %d", idx, (int)db->lastDisConnTime);

    db->xmlConf[0] = '\0';
    // Other types keep an empty xmlConf even when the key is present.
    if (db->type == CGIINDEXDB_XML && ConfParseFind(cp, "XmlConfName", &v) == 0)
        TProcStrCopy(db->xmlConf, v, sizeof db->xmlConf);
    DLOG("[CGIIndexDbList] allDb[%d].xmlConf: %s", idx, db->xmlConf);
    return 0;
}

} // namespace

// The outputs are reset first, so every -1 return leaves *list null and *nList 0.
int CGIIndexDbList(int *nList, CGIIndexDb **list)
{
    DLOG("[CGIIndexDbList] Enter");
    if (!nList || !list) {
        ErrMsg("[cgi.indexdb] ERROR: null args in %s\n", "CGIIndexDbList");
        return -1;
    }
    *nList = 0;
    *list = nullptr;

    char cmdFile[MUNTCGI_PATH_MAX];
    // The pid in the name keeps concurrent requests in different processes from sharing one file.
    TProc_snprintf(cmdFile, sizeof cmdFile, "%s%d.cmd", _sys.tempDir, PlatGetPid());
    if (WriteCmdFile(cmdFile) != 0)
        return -1;
    CmdFileScope cmdScope(cmdFile);

    ExtBufScope retBuf;
    if (ExtBufInit(&retBuf, 10240, 102400, 0) != 0)
        return Fail("[CGIIndexDbList] ERROR: init extbuf for list db failed",
                    "[cgi.indexdb] ERROR: init extbuf for list db failed\n");
    int rc = MUNTCGIApiExec(cmdFile, &retBuf);
    // Deleted as soon as the control program has answered, before the answer is parsed.
    cmdScope.Remove();
    if (rc != 0)
        return Fail("[CGIIndexDbList] ERROR: exec api for list db failed",
                    "[cgi.indexdb] ERROR: exec api for list db failed\n");
    int retCode = -1;
    char *result = nullptr;
    if (MUNTCGIParseRetBuf(&retBuf, &retCode, &result) != 0)
        return Fail("[CGIIndexDbList] ERROR: parse retbuf for list db failed",
                    "[cgi.indexdb] ERROR: parse retbuf for list db failed\n");
    if (retCode != 0) {
        DLOG("[CGIIndexDbList] ERROR: list db failed: (%d): %s", retCode, result);
        ErrMsg("[cgi.indexdb] ERROR: list db failed: (%d): %s\n", retCode, result);
        return -1;
    }

    DLOG("resultPtr = [%s]", result);
    std::string_view text(result);
    // An answer of only blanks is a success with no databases.
    if (TProcIsBlank(text.data(), (int)text.size())) {
        DLOG("resultPtr is empty");
        return 0;
    }
    // A server on Windows ends its lines in CR LF; one such pair of line
    // ends anywhere means the whole text is written that way.
    bool win = text.find(kWinSep) != std::string_view::npos;
    std::string_view sep = win ? kWinSep : kUnixSep;
    // Text with content but no empty line holds no complete block, so it also yields no databases.
    if (!win && text.find(kUnixSep) == std::string_view::npos) {
        DLOG("new line, return SUCCESS");
        return 0;
    }
    // An upper bound: the loop may stop earlier at a bad block.
    size_t nDb = CountSeparators(text, sep);
    DLOG("nDb = [%d]", (int)nDb);
    // Checked before allocating, so a huge answer allocates nothing.
    if (nDb > CGIINDEXDB_MAX) {
        // Kept as is, "too much indexdb": operators' log filters know these lines.
        DLOG("[CGIIndexDbList] ERROR: too much indexdb: (%d)", (int)nDb);
        ErrMsg("[cgi.indexdb] ERROR: too much indexdb: (%d)\n", (int)nDb);
        return -1;
    }
    // MemPtr frees the array on every early return; release() hands it to the caller only on
    // success.
    MemPtr<CGIIndexDb[]> allDb((CGIIndexDb *)calloc(nDb, sizeof(CGIIndexDb)));
    if (!allDb) {
        int bytes = (int)(nDb * sizeof(CGIIndexDb));
        DLOG("[CGIIndexDbList] ERROR: malloc failed: (%d)", bytes);
        ErrMsg("[cgi.indexdb] ERROR: malloc failed: %s, (%d)\n", "CGIIndexDbList", bytes);
        return -1;
    }

    int n = 0;
    size_t at = SkipBlanks(text, 0);
    while ((size_t)n < nDb) {
        size_t end = text.find(sep, at);
        if (end == std::string_view::npos) {
            // Kept as is, naming the separators as constants: operators' log
            // filters know these traces.
            DLOG("%s", win ? "get WIN32_TWO_NEW_LINE_STR failed, break" : "get UNIX_TWO_NEW_LINE_STR failed, break");
            break;
        }
        ConfParseScope block;
        // The length takes one byte of the separator, so the block's last line keeps its line end.
        // For example, "DBName a\n\n" gives at 0, end 8, and length 9, which is "DBName a\n".
        if (ConfParseInitMem(&block, text.data() + at, (int)(end - at + 1)) != 0)
            return Fail("[CGIIndexDbList] ERROR: init confparse for db list failed",
                        "[cgi.indexdb] ERROR: init confparse for db list failed\n");
        CGIIndexDb db{};
        // A block missing a required key stops the loop; records already parsed are kept, and the
        // call still returns 0.
        if (ParseBlock(&block, n, &db) != 0)
            break;
        allDb[n++] = db;
        // Starting one byte past end, SkipBlanks also passes the rest of the separator and any
        // extra blank lines.
        at = SkipBlanks(text, end + 1);
    }

    // With no record parsed, the array is freed here and the caller gets null and 0.
    if (n > 0) {
        *nList = n;
        *list = allDb.release();
    }
    DLOG("[CGIIndexDbList] *nList: %d", *nList);
    return 0;
}

// Returns 1 or 0, not the 0 or -1 that the list call uses.
int CGIIndexDbIsValidName(const char *name)
{
    DLOG("[CGIIndexDbIsValidName] Enter");
    if (!name) {
        // Kept as is, "is not allow": operators' log filters know these lines.
        DLOG("[CGIIndexDbIsValidName] ERROR: NULL index name is not allow");
        ErrMsg("[cgi.indexdb] ERROR: NULL index name is not allow\n");
        return 0;
    }
    DLOG("[CGIIndexDbIsValidName] DBName: %s", name);
    size_t len = strlen(name);
    // A 21-byte name is refused, and so is "".
    if (len < 1 || len > CGIINDEXDB_NAME_MAX) {
        ErrMsg("[cgi.indexdb] ERROR: index name too long or too short\n");
        return 0;
    }
    // A final dot is refused without a message; a leading dot or "a..b" passes.
    if (name[len - 1] == '.')
        return 0;
    for (const char *p = name; *p; p++) {
        char c = *p;
        // Only ASCII ranges count: a byte of 0x80 or above fails whether char is signed or not.
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '.' || c == '_';
        if (!ok) {
            DLOG("[CGIIndexDbIsValidName] ERROR: illegal char in index name");
            ErrMsg("[cgi.indexdb] ERROR: illegal char in index name\n");
            return 0;
        }
    }
    DLOG("[CGIIndexDbIsValidName] return: SUCCESS");
    return 1;
}
