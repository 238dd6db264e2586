/*
 * Builds a compiled pattern for one of three kinds and runs it over a byte range. Approximate
 * patterns go to lmonkey_prep as literal, caseless, whole-word searches. Regular expressions are
 * compiled caselessly by PCRE2, and wildcards are first rewritten into an anchored expression. A
 * compiled record holds either the expression with its match data or the approximate pattern, and
 * its type is set only after success. Exec dispatches on that pointer and type, and Free releases
 * whichever is held and zeroes the record.
 */
#include "access/patmatch.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "access/lmonkey.h"
#include "base/errmsg.h"
#include "base/platform.h"
#include "base/textproc.h"

namespace {

enum {
    PAT_MAX_ERRORS = 100,
    WILDCARD_REGEX_SIZE = 1024,
};

// Fills a fixed buffer and cuts silently: whatever does not fit before the
// last byte is dropped, so an over-long translation loses its tail (and
// possibly its closing "$").
struct RegexWriter {
    char *buf;
    int size;
    int pos;

    // One byte is held back for the terminator, so out[pos] = '\0' after the loop always lands
    // inside the buffer.
    bool Full() const { return pos >= size - 1; }
    void Put(char c)
    {
        if (!Full())
            buf[pos++] = c;
    }
    void Put(const char *s)
    {
        while (*s)
            Put(*s++);
    }
};

// The '\0' test is needed because strchr treats the terminator as part of the string and would
// report it as found.
bool IsRegexSpecial(char c) { return c != '\0' && strchr("[]|()+^$.", c) != nullptr; }

// Example: "a?b*.txt" becomes "^a.b.*\.txt$". A backslash is copied together with the byte after
// it, so "\*" stays a literal star.
void WildcardToRegex(const char *wildcard, char *out, int size)
{
    RegexWriter w{out, size, 0};
    w.Put('^');
    for (const char *p = wildcard; *p && !w.Full(); p++) {
        if (*p == '\\') {
            w.Put(*p);
            if (p[1])
                w.Put(*++p);
        } else if (*p == '*') {
            w.Put(".*");
        } else if (*p == '?') {
            w.Put('.');
        } else {
            if (IsRegexSpecial(*p))
                w.Put('\\');
            w.Put(*p);
        }
    }
    w.Put('$');
    out[w.pos] = '\0';
}

int CompileRegex(PatMatchPat *pat, const char *regex)
{
    int errCode = 0;
    PCRE2_SIZE errOffset = 0;
    // PCRE2_CASELESS is always passed, which is why the record's fCaseless is always 1.
    pcre2_code *re = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(regex), PCRE2_ZERO_TERMINATED,
                                   PCRE2_CASELESS, &errCode, &errOffset, nullptr);
    if (!re) {
        PCRE2_UCHAR text[256];
        // A negative result means the code is unknown or the buffer is too small, so the number
        // alone is printed instead.
        if (pcre2_get_error_message(errCode, text, sizeof text) < 0)
            TProc_snprintf(reinterpret_cast<char *>(text), sizeof text, "error %d", errCode);
        ErrMsg("[patmatch] ERROR: compile pattern failed at %d: %s, pat: %s\n",
                (int)errOffset, reinterpret_cast<char *>(text), regex);
        return -1;
    }
    pcre2_match_data *md = pcre2_match_data_create(1, nullptr);
    if (!md) {
        ErrMsg("[patmatch] ERROR: unable to allocate match data\n");
        pcre2_code_free(re);
        return -1;
    }
    pat->re = re;
    pat->reExtra = md;
    return 0;
}

int PrepareApprox(PatMatchPat *pat, const char *pattern, int nErr)
{
    LMonkeyPat *approx = new (std::nothrow) LMonkeyPat{};
    if (!approx) {
        char err[256];
        ErrMsg("[patmatch] ERROR: unable to allocate memory, need %d bytes: %s\n",
                (int)sizeof(LMonkeyPat), TProcSysErrMsg(PlatErrno(), err, sizeof err));
        return -1;
    }
    // Metacharacters stand for themselves: the pattern is a plain string.
    if (lmonkey_prep(pattern, 0, 1, LMONKEY_WORD, nErr, approx) == 0) {
        // Per the header, a failed prep leaves no tables, so this free only clears the record
        // before it is deleted.
        lmonkey_free(approx);
        delete approx;
        return -1;
    }
    pat->approx = approx;
    return 0;
}

int ExecRegex(PatMatchPat *pat, const char *text, int len, const char **start, const char **end)
{
    // The length is passed explicitly, so the text needs no terminator. The search starts at
    // offset 0 with no options.
    int rc = pcre2_match(pat->re, reinterpret_cast<PCRE2_SPTR>(text), (PCRE2_SIZE)len, 0, 0,
                         pat->reExtra, nullptr);
    if (rc == PCRE2_ERROR_NOMATCH)
        return 0;
    if (rc < 0) {
        ErrMsg("[patmatch] ERROR: match failed: %d\n", rc);
        return -1;
    }
    // rc 0 only says that capture groups did not fit; the whole match did.
    const PCRE2_SIZE *ov = pcre2_get_ovector_pointer(pat->reExtra);
    if (start)
        *start = text + ov[0];
    if (end)
        *end = text + ov[1] - 1;
    return 1;
}

int ExecApprox(PatMatchPat *pat, const char *text, int len, const char **start, const char **end)
{
    const char *matchStart = nullptr;
    // lmonkey_search already returns the last matched byte, the same convention as ExecRegex.
    const char *matchEnd = lmonkey_search(pat->approx, text, text + len, &matchStart);
    if (!matchEnd)
        return 0;
    if (start)
        *start = matchStart;
    if (end)
        *end = matchEnd;
    return 1;
}

} // namespace

int PatMatchCompile(PatMatchPat *pat, const char *pattern, unsigned nErr, int type)
{
    // Cleared up front so that the record is safe to free after any failure.
    if (pat)
        *pat = PatMatchPat{};
    if (!pat || !pattern) {
        ErrMsg("[patmatch] ERROR: empty parameter\n");
        return -1;
    }
    if (nErr > PAT_MAX_ERRORS) {
        ErrMsg("[patmatch] ERROR: nErr out of bound: %u\n", nErr);
        return -1;
    }
    // This also rejects an empty pattern, since nErr is at least 0. It applies to every type: "ab"
    // with nErr 2 fails.
    if (nErr >= strlen(pattern)) {
        ErrMsg("[patmatch] ERROR: nErr must be less than length of the pattern\n");
        return -1;
    }
    pat->fCaseless = 1;
    pat->nErr = (int)nErr;

    int rc;
    if (type == PAT_TYPE_APPROX) {
        rc = PrepareApprox(pat, pattern, (int)nErr);
    } else if (type == PAT_TYPE_REGEX) {
        rc = CompileRegex(pat, pattern);
    } else if (type == PAT_TYPE_WILDCARD) {
        char regex[WILDCARD_REGEX_SIZE];
        WildcardToRegex(pattern, regex, sizeof regex);
        rc = CompileRegex(pat, regex);
    } else {
        ErrMsg("[patmatch] ERROR: wrong pattern type: %d\n", type);
        rc = -1;
    }
    // On failure, type stays 0 and every pointer stays null, so Exec on this record reports it as
    // not compiled.
    if (rc != 0)
        return -1;
    pat->type = type;
    return 0;
}

int PatMatchExec(PatMatchPat *pat, const char *text, int len, const char **start, const char **end)
{
    if (!pat || !text || len < 0) {
        ErrMsg("[patmatch] ERROR: empty parameter\n");
        return -1;
    }
    // Both the pointer and the type must agree, so a zeroed record falls through to the error.
    if (pat->re && (pat->type == PAT_TYPE_REGEX || pat->type == PAT_TYPE_WILDCARD))
        return ExecRegex(pat, text, len, start, end);
    if (pat->approx && pat->type == PAT_TYPE_APPROX)
        return ExecApprox(pat, text, len, start, end);
    ErrMsg("[patmatch] ERROR: pattern not compiled\n");
    return -1;
}

int PatMatchFree(PatMatchPat *pat)
{
    if (!pat)
        return -1;
    // Both PCRE2 free functions do nothing for a null pointer, so an approximate-only or zeroed
    // record passes here untouched.
    pcre2_match_data_free(pat->reExtra);
    pcre2_code_free(pat->re);
    if (pat->approx) {
        lmonkey_free(pat->approx);
        delete pat->approx;
    }
    *pat = PatMatchPat{};
    return 0;
}
