// Key-and-value texts: one setting a line, the key at the line's first byte,
// blanks, then the value to the end of the line. Keys compare without regard
// to ASCII case; the first line of a key wins; "#" at byte 0 is a comment.
#pragma once

#include <cstdio>

struct ConfParse {
    char *text;               // the lines, each NUL-terminated
    int length;               // bytes of text that belong to lines
    unsigned char bomSkipped; // 1: text starts 3 bytes into alloc
    char *alloc;              // the allocation when bomSkipped is 1
};

enum { CONFPARSE_APPEND = 1, CONFPARSE_REPLACE = 0 };

int ConfParseInitFile(ConfParse *cp, const char *path);
int ConfParseInitMem(ConfParse *cp, const char *bytes, int n);
int ConfParseGet(ConfParse *cp, const char *key, const char **value);
int ConfParseFind(ConfParse *cp, const char *key, const char **value);
int ConfParseSet(ConfParse *cp, const char *key, const char *value, int mode);
int ConfParseDump(ConfParse *cp, FILE *out);
int ConfParseFree(ConfParse *cp);

// A ConfParse released when it leaves its scope.
struct ConfParseScope : ConfParse {
    ConfParseScope() : ConfParse{nullptr, 0, 0, nullptr} {}
    ConfParseScope(const ConfParseScope &) = delete;
    ConfParseScope &operator=(const ConfParseScope &) = delete;
    ~ConfParseScope() { ConfParseFree(this); }
};
