/*
 * Implements the byte-string helpers declared in textproc.h over buffers the caller owns. The
 * copy, append and format routines never write past size bytes and leave a NUL whenever size is at
 * least 1. The list routines turn a character or delimiter list into a 256-entry table indexed by
 * unsigned byte. The tokenizer keeps its position in a caller-owned TProcTok between calls, so
 * TProcTokInit must run before the first TProcTokNext. Argument faults are reported through ErrMsg
 * with the "[textproc]" tag.
 */
#include "base/textproc.h"

#include <cstdio>
#include <cstring>

#include "base/errmsg.h"
#include "base/platform.h"

int TProc_vsnprintf(char *buf, int size, const char *fmt, va_list ap)
{
    if (!buf || size <= 1 || !fmt) {
        ErrMsg("[textproc] ERROR: invalid args in %s\n", "TProc_snprintf");
        return -1;
    }
    // vsnprintf returns the length the whole text would need, so only a value below size means it
    // fit. Example: with size 8 and 10 characters of output, buf keeps the first 7 plus a NUL and
    // 7 is returned.
    int n = vsnprintf(buf, (size_t)size, fmt, ap);
    if (n >= 0 && n < size)
        return n;
    // A cut and a negative result from vsnprintf are both handled here by terminating at the last
    // byte.
    buf[size - 1] = '\0';
    return size - 1;
}

int TProc_snprintf(char *buf, int size, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = TProc_vsnprintf(buf, size, fmt, ap);
    va_end(ap);
    return n;
}

int TProcStrCopy(char *dst, const char *src, int size)
{
    if (!dst || !src)
        return -1;
    if (size <= 0)
        return 0;
    // strnlen bounds the scan, so src need not be terminated within size bytes; with size 4,
    // "hello" becomes "hel".
    size_t n = strnlen(src, (size_t)size - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
    return 0;
}

int TProcStrCat(char *dst, const char *src, int size)
{
    if (!src || !dst)
        return -1;
    if (size <= 0)
        return 0;
    // When no NUL lies within size bytes, n equals size and nothing is appended.
    int n = (int)strnlen(dst, (size_t)size);
    if (size - n >= 1)
        TProcStrCopy(dst + n, src, size - n);
    return 0;
}

int TProcCopyN(char *dst, const char *src, int count, int size)
{
    if (!dst || !src)
        return -1;
    if (size <= 0)
        return 0;
    // A negative count becomes 0 and leaves dst empty; bytes after a NUL in src are still copied,
    // since memcpy does not stop at NUL.
    int n = count < size - 1 ? count : size - 1;
    if (n < 0)
        n = 0;
    memcpy(dst, src, (size_t)n);
    dst[n] = '\0';
    return 0;
}

static bool IsTrimBlank(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

int TProcTrim(char *text)
{
    if (!text)
        return -1;
    size_t len = strlen(text);
    size_t b = 0;
    // Example: "  ab \n" gives b 2 and e 4; the second loop stops at b, so an all-blank text ends
    // up empty.
    while (b < len && IsTrimBlank(text[b]))
        b++;
    size_t e = len;
    while (e > b && IsTrimBlank(text[e - 1]))
        e--;
    // memmove is needed because the source and destination overlap when leading blanks are
    // removed.
    memmove(text, text + b, e - b);
    text[e - b] = '\0';
    return 0;
}

int TProcChomp(char *text)
{
    if (!text)
        return 0;
    size_t len = strlen(text);
    // LF is checked first so that a CRLF ending goes whole; "a\n\r" loses only its CR.
    if (len > 0 && text[len - 1] == '\n')
        text[--len] = '\0';
    if (len > 0 && text[len - 1] == '\r')
        text[--len] = '\0';
    return 0;
}

char *TProcToLower(char *text)
{
    if (!text)
        return nullptr;
    for (char *p = text; *p; p++)
        if (*p >= 'A' && *p <= 'Z')
            *p = (char)(*p - 'A' + 'a');
    return text;
}

int TProcIsBlank(const char *bytes, int len)
{
    if (!bytes)
        return 1;
    for (int i = 0; i < len; i++) {
        char c = bytes[i];
        if (c != '\0' && c != '\t' && c != '\n' && c != '\r' && c != ' ')
            return 0;
    }
    return 1;
}

int TProcHasHiByte(const char *bytes, int len)
{
    if (!bytes)
        return 0;
    for (int i = 0; i < len; i++)
        if ((unsigned char)bytes[i] >= 128)
            return 1;
    return 0;
}

int TProcHasUtf8Bom(const char *bytes, int len)
{
    return bytes && len >= 3 && (unsigned char)bytes[0] == 0xEF && (unsigned char)bytes[1] == 0xBB &&
                   (unsigned char)bytes[2] == 0xBF
               ? 1
               : 0;
}

int CompileCharList(const char *list, unsigned char table[256])
{
    if (!list || !table || !*list)
        return -1;
    memset(table, 0, 256);
    // The loop stops at the list's NUL, so table[0] always stays 0.
    for (const unsigned char *p = (const unsigned char *)list; *p; p++)
        table[*p] = 1;
    return 0;
}

int TProcRepCharList(char *bytes, int len, const char *list, char rep, int *count)
{
    if (!bytes || len < 0 || !list) {
        ErrMsg("[textproc] ERROR: null args in %s\n", "TProcRepCharList");
        return -1;
    }
    if (count)
        *count = 0;
    // The table is built here rather than with CompileCharList, so an empty list is no error:
    // nothing is replaced and *count is 0. NUL bytes in the range are scanned but never replaced,
    // because the list cannot contain one.
    unsigned char table[256] = {0};
    for (const unsigned char *p = (const unsigned char *)list; *p; p++)
        table[*p] = 1;
    int n = 0;
    for (int i = 0; i < len; i++) {
        if (table[(unsigned char)bytes[i]]) {
            bytes[i] = rep;
            n++;
        }
    }
    if (count)
        *count = n;
    return 0;
}

const char *TProcFindNotInCharList(const char *bytes, int len, const char *list)
{
    unsigned char table[256];
    // An empty list makes CompileCharList fail, and the result is then null, the same as when
    // every byte is in the list.
    if (!bytes || len <= 0 || CompileCharList(list, table) != 0)
        return nullptr;
    for (int i = 0; i < len; i++)
        if (!table[(unsigned char)bytes[i]])
            return bytes + i;
    return nullptr;
}

const char *TProcMemSearch(const char *bytes, int len, const char *pat, int patLen)
{
    if (!bytes || !pat || len <= 0 || patLen <= 0)
        return nullptr;
    return static_cast<const char *>(memmem(bytes, (size_t)len, pat, (size_t)patLen));
}

const char *TProcFindStr(const char *bytes, int len, const char *text)
{
    if (!bytes || !text || len <= 0)
        return nullptr;
    return TProcMemSearch(bytes, len, text, (int)strlen(text));
}

static int LowerByte(unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

int TProcStrNCaseCmp(const char *a, const char *b, int n)
{
    for (int i = 0; i < n; i++) {
        int ca = LowerByte((unsigned char)a[i]), cb = LowerByte((unsigned char)b[i]);
        // Returning at ca == 0 once the bytes are equal ends the comparison at a shared
        // terminator, so no byte past it is read.
        if (ca != cb || ca == 0)
            return ca - cb;
    }
    return 0;
}

int TProcStrCaseCmp(const char *a, const char *b)
{
    for (;; a++, b++) {
        int ca = LowerByte((unsigned char)*a), cb = LowerByte((unsigned char)*b);
        if (ca != cb || ca == 0)
            return ca - cb;
    }
}

const char *TProcFindInCaseInList(const char *word, const char *list, const char *delims)
{
    if (!word || !list || !delims) {
        ErrMsg("[textproc] ERROR: null args in %s\n", "TProcFindInCaseInList");
        return nullptr;
    }
    unsigned char table[256];
    if (CompileCharList(delims, table) != 0) {
        ErrMsg("[textproc] ERROR: CompileCharList return fail\n");
        return nullptr;
    }
    size_t w = strlen(word);
    const char *p = list;
    const char *end = list + strlen(list);
    while (p < end) {
        while (p < end && table[(unsigned char)*p])
            p++;
        if (p >= end)
            return nullptr;
        const char *tok = p;
        while (p < end && !table[(unsigned char)*p])
            p++;
        size_t n = (size_t)(p - tok);
        // Comparing lengths first makes this a whole-token test: "lib" never matches the token
        // "library".
        if (n == w && w > 0) {
            size_t i = 0;
            while (i < n && LowerByte((unsigned char)tok[i]) == LowerByte((unsigned char)word[i]))
                i++;
            if (i == n)
                return tok;
        }
        p++;
    }
    return nullptr;
}

int TProcInCaseInList(const char *word, const char *list, const char *delims)
{
    return TProcFindInCaseInList(word, list, delims) ? 1 : 0;
}

void TProcTokInit(TProcTok *tok, const char *bytes, int len, const char *delims, int skipRepeated)
{
    if (!tok)
        return;
    if (!bytes)
        len = 0;
    tok->start = bytes;
    tok->end = bytes + (len > 0 ? len : 0);
    // The delimiter list is copied, so the caller's string need not outlive the tokenizer.
    TProcStrCopy(tok->delims, delims ? delims : "", (int)sizeof tok->delims);
    tok->cur = bytes;
    tok->skipRepeated = skipRepeated;
}

static bool IsTokDelim(const TProcTok *tok, char c)
{
    return c == '\0' || strchr(tok->delims, c) != nullptr;
}

int TProcTokNext(TProcTok *tok, const char **token, int *len)
{
    if (!token || !len)
        return -1;
    *token = nullptr;
    *len = 0;
    if (!tok || !tok->cur || tok->cur >= tok->end)
        return -1;
    // With skipping, leading and repeated delimiters are consumed before the token starts, so
    // "a,,b" gives a and then b. Without skipping, a delimiter at cur is consumed and reported as
    // an empty token, so "a,,b" gives a, an empty token, then b.
    if (tok->skipRepeated == 1) {
        while (tok->cur < tok->end && IsTokDelim(tok, *tok->cur))
            tok->cur++;
        if (tok->cur >= tok->end)
            return -1;
    } else if (IsTokDelim(tok, *tok->cur)) {
        tok->cur++;
        return 0;
    }
    const char *s = tok->cur;
    while (tok->cur < tok->end && !IsTokDelim(tok, *tok->cur))
        tok->cur++;
    *token = s;
    *len = (int)(tok->cur - s);
    // The delimiter that ended the token is consumed here. A trailing delimiter therefore leaves
    // cur at end, and the next call returns -1 instead of an empty token.
    if (tok->cur < tok->end)
        tok->cur++;
    return 0;
}

void TProcEscapeControls(const char *text, size_t len, std::string *out)
{
    static const char kHex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < len; i++) {
        unsigned char c = (unsigned char)text[i];
        if (c == '\r') {
            out->append("\\r");
        } else if (c == '\n') {
            out->append("\\n");
        } else if ((c < 0x20 && c != '\t') || c == 0x7F) {
            const char hex[] = {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
            out->append(hex, sizeof hex);
        } else {
            out->push_back((char)c);
        }
    }
}

const char *TProcSysErrMsg(int code, char *buf, int size)
{
    static char shared[1024];
    if (buf) {
        if (size > 0)
            buf[0] = '\0';
        if (size <= 1)
            return "[textproc] ERROR: invalid message size";
        PlatStrError(code, buf, (size_t)size);
        // TProcChomp strips a final LF or CRLF from the system text.
        TProcChomp(buf);
        return buf;
    }
    PlatStrError(code, shared, sizeof shared);
    TProcChomp(shared);
    return shared;
}
