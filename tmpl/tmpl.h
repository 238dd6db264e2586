// The template engine: a template file whose marker character ("$") starts a
// reference to a named entry (text variable, condition, loop row); the rest is
// copied through. Values are referenced, not copied.
#pragma once

#include <cstdio>

enum { TMPL_TYPE_HTML = 0, TMPL_TYPE_XML = 1, TMPL_TYPE_JSON = 2 };

// Escape flags of an entry.
enum {
    TMPL_ESC_ANGLE = 1,  // & < > become &amp; &lt; &gt;
    TMPL_ESC_QUOTE = 2,  // " becomes &quot;
    TMPL_ESC_APOS = 4,   // ' becomes &#39;
    TMPL_ESC_SEMI = 8,   // ; becomes &#59;
    TMPL_ESC_ALL = 15,
    TMPL_ESC_NONE = 256,
};

enum { TMPL_NAME_MAX = 62, TMPL_EXEC_BUF = 102400, TMPL_INITIAL_ENTRIES = 128, TMPL_LOOP_DEPTH = 10 };

struct TmplEntry {
    char name[64];
    const char *text;      // null: no text
    int nameLen;
    TmplEntry *loopRows;   // a loop row's own entries (owned), or null
    int nLoopRows;
    int loopFlag;          // loop rows: 0 no rows, 1 last row, other: more rows follow
    int escFlags;
};

struct TmplNumBlock {
    char slots[32][33];
    int used;
    TmplNumBlock *next;
};

struct TmplCtx {
    char path[1024];
    char *text;
    char marker;
    int textLen;
    TmplEntry *entries;
    int nEntries;
    int capEntries;
    char *execBuf;
    int execBufSize;
    int type;
    TmplNumBlock *numTexts;
};

int TmplInit(TmplCtx *ctx, const char *path, char marker);
int TmplInitType(TmplCtx *ctx, const char *path, char marker, int type);
int TmplSetVar(TmplCtx *ctx, const char *name, const char *text);
int TmplSetInt(TmplCtx *ctx, const char *name, int value);
int TmplSetIf(TmplCtx *ctx, const char *name, const char *text);
int TmplExec(TmplCtx *ctx, FILE *out);
int TmplFree(TmplCtx *ctx);
int OutEscDataToFile(int escFlags, const char *text, FILE *out, int type);
// The row entries are copied (with their own rows); the texts are not.
int TmplAddEntry(TmplCtx *ctx, const char *name, const char *text, TmplEntry *rows, int nRows, int loopFlag,
                 int escFlags);

// Loops. A row is an array of entries, filled with TmplRowVar (or by hand for
// conditions and inner loops).
struct TmplRow {
    TmplEntry *entries;
    int nEntries;
};
// Fills *entry as a text variable of a row (escape flags 15).
int TmplRowVar(TmplEntry *entry, const char *name, const char *text);
// Adds one "loop_<name>" entry per row (none: one entry for the empty loop)
// and the closing "endloop_<name>"; all or nothing.
int TmplAddLoop(TmplCtx *ctx, const char *name, TmplRow *rows, int nRows);
