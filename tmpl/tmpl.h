// The template engine: a template file whose marker character ("$") starts a
// reference to a named entry (text variable, condition, loop row); the rest is
// copied through. Values are referenced, not copied: a text given to a setter
// must stay valid until TmplExec has run. A reference matches the first entry,
// in the order added, whose whole name starts the text after the marker (no
// delimiter needed: "$userX" writes user's value and "X"), so a name that
// starts another name must be added after it; of two entries of one name the
// first wins; an unknown name is written as it stands. Calling order: one
// TmplInit, the setters, one TmplExec, TmplFree. Messages go to standard error
// with the tag "[tmpl]".
#pragma once

#include <cstdio>

enum { TMPL_TYPE_HTML = 0, TMPL_TYPE_XML = 1, TMPL_TYPE_JSON = 2 };

// Escape flags of an entry. A JSON template escapes \ " / and the control
// characters LF, CR, TAB, FF, BS of any entry whose flags are not 0.
enum {
    TMPL_ESC_ANGLE = 1,  // & < > become &amp; &lt; &gt;
    TMPL_ESC_QUOTE = 2,  // " becomes &quot;
    TMPL_ESC_APOS = 4,   // ' becomes &#39;
    TMPL_ESC_SEMI = 8,   // ; becomes &#59;
    TMPL_ESC_ALL = 15,
    TMPL_ESC_NONE = 256, // as it is in HTML and XML (a JSON template still escapes)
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

// Owned by the caller; what it points to belongs to it (but the value texts)
// and is released by TmplFree.
struct TmplCtx {
    char path[1024];
    char *text;
    char marker;
    int textLen;
    TmplEntry *entries;
    int nEntries;
    int capEntries;
    char *execBuf;           // TmplExec's output buffer
    int execBufSize;
    int type;
    TmplNumBlock *numTexts;
};

// Loads the template file at path (a line end is added when the file has
// none) for HTML output; ctx is overwritten whole, so it must hold no loaded
// template. Adds the entries "exec" and "endexec" without text, which swallow
// every reference starting with those names. 0, or -1 (null ctx or path:
// "null args"; an unreadable file: the file reader's "[fileio]" line only;
// no memory) with ctx empty.
int TmplInit(TmplCtx *ctx, const char *path, char marker);
// TmplInit, then the output type TMPL_TYPE_* (another type fails at TmplExec).
int TmplInitType(TmplCtx *ctx, const char *path, char marker, int type);
// A text variable, escaped with TMPL_ESC_ALL; text null: the reference writes
// nothing. 0, or -1 with a message (null ctx or name, an empty name or one
// longer than TMPL_NAME_MAX, no memory).
int TmplSetVar(TmplCtx *ctx, const char *name, const char *text);
// A text variable of value in decimal; the text is kept by ctx. 0 or -1.
int TmplSetInt(TmplCtx *ctx, const char *name, int value);
// The condition "if_<name>", "else_<name>", "endif_<name>": true when text is
// not null and not empty. All three entries or none. 0 or -1 with a message.
int TmplSetIf(TmplCtx *ctx, const char *name, const char *text);
// Writes the filled template to out (buffered; flushed before returning).
// Loop rows are used up as they are written, so a context runs once. 0, or
// -1 with a message (null ctx or out, no template loaded, a condition or
// empty loop without its closing reference, an unknown type, a failed
// write); what was written before a failure stays written.
int TmplExec(TmplCtx *ctx, FILE *out);
// Releases what ctx holds (never the value texts) and zeroes it; harmless on a
// zeroed ctx. 0, or -1 with "null args" for a null ctx.
int TmplFree(TmplCtx *ctx);
// Writes text to out, escaped by escFlags as an entry of a template of type
// is. 0, or -1 with a message (null text or out, an unknown type, a failed
// write).
int OutEscDataToFile(int escFlags, const char *text, FILE *out, int type);
// Adds an entry: name is copied, text is not. The row entries are copied
// (with their own rows); the texts are not. 0, or -1 with a message (null
// ctx or name, a name empty or longer than TMPL_NAME_MAX, a row name that is,
// no memory), nothing added.
int TmplAddEntry(TmplCtx *ctx, const char *name, const char *text, TmplEntry *rows, int nRows, int loopFlag,
                 int escFlags);

// A template context released when it leaves its scope; ready is set by
// the caller once TmplInit has succeeded.
struct TmplScope : TmplCtx {
    bool ready = false;
    TmplScope() : TmplCtx{} {}
    TmplScope(const TmplScope &) = delete;
    TmplScope &operator=(const TmplScope &) = delete;
    ~TmplScope()
    {
        if (ready)
            TmplFree(this);
    }
};

// Loops. A row is an array of entries, filled with TmplRowVar (or by hand for
// conditions and inner loops); inside a row's body its own entries are found
// before the context's.
struct TmplRow {
    TmplEntry *entries;
    int nEntries;
};
// Fills *entry as a text variable of a row (escape flags 15); text is not
// copied. 0, or -1 with a message (null entry or name, bad name).
int TmplRowVar(TmplEntry *entry, const char *name, const char *text);
// Adds one "loop_<name>" entry per row (none: one entry for the empty loop)
// and the closing "endloop_<name>"; the rows are copied, their texts are not.
// All or nothing. 0, or -1 with a message (null ctx or name, nRows below 0,
// null rows with nRows above 0, a bad name, no memory).
int TmplAddLoop(TmplCtx *ctx, const char *name, TmplRow *rows, int nRows);
