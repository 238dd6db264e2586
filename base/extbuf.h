// A growable byte buffer that grows in fixed steps up to an optional limit
// and always keeps its contents NUL-terminated. Growing moves the contents to
// a new allocation: pointers taken from the buffer are invalid after an
// append. Messages go to standard error with the tag "[extbuf]".
#pragma once

// Owned by the caller; the storage belongs to the record.
struct ExtBuf {
    char *data;     // null until something is allocated
    int capacity;   // bytes allocated
    int length;     // content bytes, the terminating NUL not counted
    int step;       // growth unit
    int initSize;
    int limit;      // most bytes of storage, NUL included; INT_MAX: none
    char empty;     // the "" handed out while data is null
};

enum { EXTBUF_FULL = -2 };

// Prepares an empty buffer: initSize bytes allocated now (0 or less: on the
// first append), growth by step bytes (0 or less: 10240), at most maxSize
// content bytes (0 or less: no limit; below initSize: initSize). eb must hold
// no storage (a held one would leak). 0, or -1 (null eb, or no memory, with a
// message).
int ExtBufInit(ExtBuf *eb, int initSize, int step, int maxSize);
// Appends n bytes and a NUL. 0 (also for null bytes or n 0 or less, nothing
// added); EXTBUF_FULL, silently and with nothing added, when they would pass
// the limit (so always on a record that was never initialised or was freed);
// -1 for a null eb or no memory (with a message; the contents stay whole).
int ExtBufAppend(ExtBuf *eb, const void *bytes, int n);
// *data (when given) = the contents, NUL-terminated and never null ("" before
// any storage), still owned by eb; *len (when given) = the length. 0, or -1
// for a null eb.
int ExtBufGetData(ExtBuf *eb, char **data, int *len);
// The storage, or null when none is allocated yet or eb is null.
char *ExtBufGetPtr(ExtBuf *eb);
// Empties the contents and keeps the storage and the limit. 0, or -1 for null.
int ExtBufReset(ExtBuf *eb);
// Releases the storage and zeroes the record (limit included: initialise it
// again before another append). 0, or -1 for a null eb.
int ExtBufFree(ExtBuf *eb);

// An ExtBuf released when it leaves its scope. It starts zeroed: call
// ExtBufInit before the first append.
struct ExtBufScope : ExtBuf {
    ExtBufScope() : ExtBuf{nullptr, 0, 0, 0, 0, 0, '\0'} {}
    ExtBufScope(const ExtBufScope &) = delete;
    ExtBufScope &operator=(const ExtBufScope &) = delete;
    ~ExtBufScope() { ExtBufFree(this); }
};
