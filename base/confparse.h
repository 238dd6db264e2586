// Key-and-value texts: one setting a line, the key at the line's first byte,
// blanks, then the value to the end of the line. Keys compare without regard
// to ASCII case; the first line of a key wins; "#" at byte 0 is a comment.
// CR, LF and CR LF all end a line (so CR LF in memory counts as a line and an
// empty one). Messages go to standard error with the tag "[confparse]".
#pragma once

#include <cstdio>
#include <string>

// Owned by the caller (zeroed, or use ConfParseScope); the text belongs to it
// and is released by ConfParseFree.
struct ConfParse {
    char *text;               // the lines, each NUL-terminated
    int length;               // bytes of text that belong to lines
    unsigned char bomSkipped; // 1: text starts 3 bytes into alloc
    char *alloc;              // the allocation when bomSkipped is 1
};

enum { CONFPARSE_APPEND = 1, CONFPARSE_REPLACE = 0 };

// Loads the whole file at path (a UTF-8 byte-order mark is skipped). cp must
// hold no text (zeroed or freed): a loaded one would leak. 0, or -1 with the
// file reader's "[fileio]" line and "read conf-file failed: <path>" (a
// missing file too: test first where a file is optional); cp is then empty.
int ConfParseInitFile(ConfParse *cp, const char *path);
// Loads a copy of n bytes (bytes may be null when n is 0; n below 0 counts as
// 0). cp must hold no text. 0, or -1 with a message (null bytes, no memory).
int ConfParseInitMem(ConfParse *cp, const char *bytes, int n);
// *value points at key's value inside cp: leading blanks skipped, trailing
// ones kept, "" for a key followed by blanks only. Valid until ConfParseSet
// or ConfParseFree. 0, or -1 with *value null and "no '<key>' directive" on
// stderr (also for an empty cp or a null key); a null cp or value gives -1
// silently.
int ConfParseGet(ConfParse *cp, const char *key, const char **value);
// The same look-up without any message: for optional keys.
int ConfParseFind(ConfParse *cp, const char *key, const char **value);
// Rebuilds the text with "<key> <value>": CONFPARSE_APPEND always adds the
// line at the end; CONFPARSE_REPLACE (any mode but 1) replaces the first
// line of the key (later ones stay) or adds one. Values taken before are invalid afterwards. A CR
// or LF in value starts a line of its own: callers check values first. cp may
// be empty (zeroed). 0, or -1 with a message (null argument, no memory: cp
// unchanged).
int ConfParseSet(ConfParse *cp, const char *key, const char *value, int mode);
// Writes every line (comments and empty lines too), each followed by LF, to
// out; the caller opens and closes the stream. 0, or -1 for a null argument.
int ConfParseDump(ConfParse *cp, FILE *out);
// The text ConfParseDump writes, appended to *out. 0, or -1 for a null argument.
int ConfParseDumpText(const ConfParse *cp, std::string *out);
// Releases the text and empties cp, which may then be loaded again; harmless
// on an empty cp. 0, or -1 for a null cp.
int ConfParseFree(ConfParse *cp);

// A ConfParse released when it leaves its scope.
struct ConfParseScope : ConfParse {
    ConfParseScope() : ConfParse{nullptr, 0, 0, nullptr} {}
    ConfParseScope(const ConfParseScope &) = delete;
    ConfParseScope &operator=(const ConfParseScope &) = delete;
    ~ConfParseScope() { ConfParseFree(this); }
};
