// A growable byte buffer that grows in fixed steps up to an optional limit
// and always keeps its contents NUL-terminated.
#pragma once

struct ExtBuf {
    char *data;
    int capacity;
    int length;
    int step;
    int initSize;
    int limit;
    char empty;
};

enum { EXTBUF_FULL = -2 };

int ExtBufInit(ExtBuf *eb, int initSize, int step, int maxSize);
int ExtBufAppend(ExtBuf *eb, const void *bytes, int n);
int ExtBufGetData(ExtBuf *eb, char **data, int *len);
char *ExtBufGetPtr(ExtBuf *eb);
int ExtBufReset(ExtBuf *eb);
int ExtBufFree(ExtBuf *eb);

// An ExtBuf released when it leaves its scope.
struct ExtBufScope : ExtBuf {
    ExtBufScope() : ExtBuf{nullptr, 0, 0, 0, 0, 0, '\0'} {}
    ExtBufScope(const ExtBufScope &) = delete;
    ExtBufScope &operator=(const ExtBufScope &) = delete;
    ~ExtBufScope() { ExtBufFree(this); }
};
