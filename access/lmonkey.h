// Approximate matcher ("vornlib"): finds a pattern in a text with at most k
// errors (one inserted, deleted or substituted byte each), with character
// classes, optional case folding and optional whole-word or whole-line
// anchoring. Candidates are found by cheap filters (a skip table over the
// text and, with errors, an exact search for one of k + 1 pieces of the
// pattern) and verified with a cut-off edit distance.
#pragma once

enum { LMONKEY_PLAIN = 0, LMONKEY_WORD = 1, LMONKEY_LINE = 2, LMONKEY_WORD_START = 3 };

// Longest prepared pattern, anchors included.
enum { LMONKEY_MAX_POSITIONS = 255 };

struct LMonkeyTables;

// A prepared pattern. The record belongs to the caller and may live in any
// memory at least sizeof(LMonkeyPat) bytes large; the tables it points to
// belong to it and are released by lmonkey_free.
struct LMonkeyPat {
    int libType;    // LMONKEY_*; any other type is kept as LMONKEY_PLAIN
    int k;          // errors allowed
    int m;          // positions of the prepared pattern, anchors included
    int nCore;      // positions between the anchors
    int fLead;      // 1: a match starts after a byte of the leading anchor class
    int fTrail;     // 1: a match ends before a byte of the trailing anchor class
    int winLen;     // bytes under the skip loop's window
    LMonkeyTables *tables;
};

// Prepares pattern for searching. literal 0: ".", "[" and "\" stand for
// themselves; literal 1: the pattern is written in the class syntax
// ("[a-z]", "[^...]", ".", "\n", "\t", "\x", "^" and "$" for the newline).
// caseless 1: ASCII letters match in either case. libType: LMONKEY_WORD
// wraps the pattern in delimiters (bytes other than ASCII letters and
// digits), LMONKEY_WORD_START puts one in front, LMONKEY_LINE wraps it in
// newlines; either end of the text stands for a delimiter or newline.
// Returns m, the number of positions, or 0 for an invalid or empty pattern,
// one of more than LMONKEY_MAX_POSITIONS positions, one of k + 1 positions
// or fewer when k > 0 (with the line "vornlib: pattern size needs to be >
// (errors+1)" on stderr), or a lack of memory (with a line too), a null
// pattern or a negative k. The record must hold no tables (fresh, or
// released by lmonkey_free); it is overwritten, and after a failure it holds
// none (a null record gives 0 too).
int lmonkey_prep(const char *pattern, int literal, int caseless, int libType, int k, LMonkeyPat *pat);

// Searches text .. textEnd (exclusive; the text is only read) for the match
// that ends first. Returns its last byte and sets *matchStart (when given) to
// its first byte, both inside the text; null when there is none, for an
// empty text, or for a record without tables. Reentrant: every call keeps
// its state on its own stack.
const char *lmonkey_search(const LMonkeyPat *pat, const char *text, const char *textEnd,
                           const char **matchStart);

// Releases the record's tables and clears it; harmless on a cleared record.
void lmonkey_free(LMonkeyPat *pat);
