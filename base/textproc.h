// Byte-string routines shared by every module: bounded formatting and copying
// into fixed buffers (cutting silently), trimming, character lists, searching,
// a delimiter tokenizer, whole-word list tests and system error texts. None
// allocates; messages go to standard error with the tag "[textproc]".
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

// ---- bounded formatting and copying ----------------------------------------------
// printf into buf (size bytes), always terminated. Returns the characters
// written: size - 1 when the text was cut (a cut is no error). -1 with an
// "invalid args" message for a null buf or fmt or a size of 1 or less (buf
// is then left as it is).
int TProc_snprintf(char *buf, int size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
// The same with a va_list (consumed as vsnprintf does).
int TProc_vsnprintf(char *buf, int size, const char *fmt, va_list ap) __attribute__((format(printf, 3, 0)));
// Copies src into dst (size bytes), cut to size - 1 and terminated. 0 (also
// when cut; nothing written for a size of 0 or less), -1 for a null argument.
int TProcStrCopy(char *dst, const char *src, int size);
// Appends src to the text in dst (size bytes in all), cut to fit. 0 (dst
// unchanged when already full or holding no NUL within size), -1 for null.
int TProcStrCat(char *dst, const char *src, int size);
// Copies the first count bytes of src as they are, NUL bytes included (src
// must hold them), cut to size - 1, and terminates dst. 0, -1 for null.
int TProcCopyN(char *dst, const char *src, int count, int size);

// ---- in-place edits and tests ----------------------------------------------------
// Removes leading and trailing TAB, LF, CR and blanks in place. 0, -1 for null.
int TProcTrim(char *text);
// Removes one final LF, then one final CR, in place. Always 0 (null is left).
int TProcChomp(char *text);
// Lowers "A" to "Z" in place (other bytes stay); returns text (null for null).
char *TProcToLower(char *text);
// 1 when each of the len bytes is NUL, TAB, LF, CR or blank (also for len 0
// or null bytes), else 0.
int TProcIsBlank(const char *bytes, int len);
// 1 when one of the len bytes is 0x80 or above, else 0 (also for null).
int TProcHasHiByte(const char *bytes, int len);
// 1 when the len bytes start with the UTF-8 byte-order mark EF BB BF, else 0.
int TProcHasUtf8Bom(const char *bytes, int len);

// ---- character lists ---------------------------------------------------------------
// table[c] = 1 for each byte of list (never NUL), 0 for the others. 0, or -1
// for a null argument or an empty list.
int CompileCharList(const char *list, unsigned char table[256]);
// Overwrites each of the len bytes (NULs included) that is in list with rep;
// *count (may be null) receives how many. 0, or -1 with a message for null
// bytes or list or a negative len.
int TProcRepCharList(char *bytes, int len, const char *list, char rep, int *count);
// The first of the len bytes that is not in list; null when all are, or for
// null bytes, len 0 or less, or a null or empty list.
const char *TProcFindNotInCharList(const char *bytes, int len, const char *list);

// ---- searching ------------------------------------------------------------------
// The first exact occurrence of the patLen bytes of pat in the len bytes; null
// when none, or for a null pointer or a length of 0 or less.
const char *TProcMemSearch(const char *bytes, int len, const char *pat, int patLen);
// The same for the NUL-terminated text (an empty text is never found).
const char *TProcFindStr(const char *bytes, int len, const char *text);
// The token of list (split at any byte of delims) that equals word as a whole,
// ignoring ASCII case: a pointer into list, or null (also for an empty word).
// A null argument or an empty delims writes a message and gives null.
const char *TProcFindInCaseInList(const char *word, const char *list, const char *delims);
// 1 when TProcFindInCaseInList finds word, else 0.
int TProcInCaseInList(const char *word, const char *list, const char *delims);

// ASCII case-insensitive comparisons, with strcmp's results; no argument may
// be null. TProcStrNCaseCmp compares at most n bytes (0 for n 0 or less).
int TProcStrCaseCmp(const char *a, const char *b);
int TProcStrNCaseCmp(const char *a, const char *b, int n);

// ---- tokenizer ------------------------------------------------------------------
// Caller-owned state over a byte range that must outlive it; tokens point
// into the range and are not terminated.
struct TProcTok {
    const char *start;
    const char *end;
    char delims[32];
    const char *cur;
    int skipRepeated;
};

// Starts tokenizing len bytes at bytes (null: nothing to read). delims (null:
// none) is copied, cut at 31 bytes; a NUL byte always delimits too.
// skipRepeated 1: runs of delimiters separate as one and no empty token is
// given; any other value: each delimiter ends a token.
void TProcTokInit(TProcTok *tok, const char *bytes, int len, const char *delims, int skipRepeated);
// Takes the next token: 0 with *token and *len, or -1 at the end of the range
// (or for a null argument). An empty token (two delimiters in a row, or one
// at the start, without skipRepeated) comes back as *token null and *len 0;
// a delimiter at the very end gives no empty token after it.
int TProcTokNext(TProcTok *tok, const char **token, int *len);

// ---- messages ---------------------------------------------------------------------
// Appends text (len bytes) to *out with CR, LF, the other bytes below 0x20
// but TAB, and 0x7F written as \r, \n and \xHH, so that a value taken from
// a request can never start a line of its own in a log.
void TProcEscapeControls(const char *text, size_t len, std::string *out);

// The system's text for an error number, its line end removed. With a buffer
// the text goes there (cut to size - 1) and buf is returned; for a size of 1
// or less the constant "[textproc] ERROR: invalid message size" is returned
// instead (buf emptied when size is 1). Without one (null buf) it goes to a
// static buffer that the next such call overwrites.
const char *TProcSysErrMsg(int code, char *buf, int size);

// Mutable-text forms of the searches, for callers that own the text.
inline char *TProcMemSearch(char *bytes, int len, const char *pat, int patLen)
{
    return const_cast<char *>(TProcMemSearch(static_cast<const char *>(bytes), len, pat, patLen));
}
inline char *TProcFindStr(char *bytes, int len, const char *text)
{
    return const_cast<char *>(TProcFindStr(static_cast<const char *>(bytes), len, text));
}
