// Byte-string routines shared by every module: bounded formatting and copying
// into fixed buffers (cutting silently), trimming, character lists, searching,
// a delimiter tokenizer, whole-word list tests and system error texts.
#pragma once

#include <cstdarg>

int TProc_snprintf(char *buf, int size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
int TProc_vsnprintf(char *buf, int size, const char *fmt, va_list ap) __attribute__((format(printf, 3, 0)));
int TProcStrCopy(char *dst, const char *src, int size);
int TProcStrCat(char *dst, const char *src, int size);
int TProcCopyN(char *dst, const char *src, int count, int size);
int TProcTrim(char *text);
int TProcChomp(char *text);
char *TProcToLower(char *text);
int TProcIsBlank(const char *bytes, int len);
int TProcHasHiByte(const char *bytes, int len);
int TProcHasUtf8Bom(const char *bytes, int len);
int CompileCharList(const char *list, unsigned char table[256]);
int TProcRepCharList(char *bytes, int len, const char *list, char rep, int *count);
const char *TProcFindNotInCharList(const char *bytes, int len, const char *list);
const char *TProcMemSearch(const char *bytes, int len, const char *pat, int patLen);
const char *TProcFindStr(const char *bytes, int len, const char *text);
const char *TProcFindInCaseInList(const char *word, const char *list, const char *delims);
int TProcInCaseInList(const char *word, const char *list, const char *delims);

// ASCII case-insensitive comparisons, with strcmp's results.
int TProcStrCaseCmp(const char *a, const char *b);
int TProcStrNCaseCmp(const char *a, const char *b, int n);

struct TProcTok {
    const char *start;
    const char *end;
    char delims[32];
    const char *cur;
    int skipRepeated;
};

void TProcTokInit(TProcTok *tok, const char *bytes, int len, const char *delims, int skipRepeated);
int TProcTokNext(TProcTok *tok, const char **token, int *len);

// The system's text for an error number. With a buffer the text goes there;
// without one it goes to a static buffer that the next such call overwrites.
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
