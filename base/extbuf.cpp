/*
 * Manages a heap buffer whose limit counts the terminating NUL. ExtBufInit records the step and
 * the limit. ExtBufAppend grows the buffer by whole steps into a fresh allocation and frees the
 * old one only after copying, so a failed allocation leaves the contents whole. ExtBufGetData
 * falls back to the record's own empty byte, so it never hands out null.
 */
#include "base/extbuf.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/errmsg.h"
#include "base/platform.h"
#include "base/textproc.h"

int ExtBufInit(ExtBuf *eb, int initSize, int step, int maxSize)
{
    if (!eb)
        return -1;
    eb->step = step > 0 ? step : 10240;
    // The limit is one above the content maximum to hold the NUL: a maxSize of 100 gives 101, and
    // a maxSize of 50 with an initSize of 80 gives 81.
    if (maxSize <= 0)
        eb->limit = INT_MAX;
    else if (maxSize < initSize)
        eb->limit = initSize == INT_MAX ? INT_MAX : initSize + 1;
    else
        eb->limit = maxSize == INT_MAX ? INT_MAX : maxSize + 1;
    eb->data = nullptr;
    eb->capacity = 0;
    eb->length = 0;
    eb->initSize = 0;
    if (initSize > 0) {
        eb->data = static_cast<char *>(malloc((size_t)initSize));
        if (!eb->data) {
            char err[256];
            ErrMsg("[extbuf] ERROR: malloc failed: %s: %d bytes\n",
                    TProcSysErrMsg(PlatErrno(), err, sizeof err), initSize);
            return -1;
        }
        eb->capacity = initSize;
        eb->initSize = initSize;
        eb->data[0] = '\0';
    }
    eb->empty = '\0';
    return 0;
}

int ExtBufAppend(ExtBuf *eb, const void *bytes, int n)
{
    if (!eb)
        return -1;
    if (!bytes || n <= 0)
        return 0;
    // Computed in long long, so a length near INT_MAX plus n cannot wrap before the limit test.
    long long needed = (long long)eb->length + n + 1;
    if (needed > eb->limit)
        return EXTBUF_FULL;
    char *old = nullptr;
    if (needed > eb->capacity) {
        // Rounds up past needed to whole steps: with step 10240, length 10000 and n 300, needed is
        // 10301 and size is 20480, clamped to the limit.
        long long size = (long long)eb->step * (needed / eb->step + 1);
        if (size > eb->limit)
            size = eb->limit;
        char *grown = static_cast<char *>(malloc((size_t)size));
        if (!grown) {
            char err[256];
            ErrMsg("[extbuf] ERROR: malloc failed while extending: %d bytes: %s\n", (int)size,
                    TProcSysErrMsg(PlatErrno(), err, sizeof err));
            return -1;
        }
        if (eb->length > 0)
            memcpy(grown, eb->data, (size_t)eb->length);
        // The old storage is freed only after the new bytes are in place.
        old = eb->data;
        eb->data = grown;
        eb->capacity = (int)size;
    }
    if (eb->capacity - eb->length < n + 1) {
        ErrMsg("[extbuf] ERROR: EXTBUF_FULL\n");
        free(old);
        return EXTBUF_FULL;
    }
    memcpy(eb->data + eb->length, bytes, (size_t)n);
    eb->length += n;
    eb->data[eb->length] = '\0';
    free(old);
    return 0;
}

int ExtBufGetData(ExtBuf *eb, char **data, int *len)
{
    if (!eb)
        return -1;
    // Returns the record's own empty byte while nothing is allocated, so callers always get a
    // string.
    if (data)
        *data = eb->data ? eb->data : &eb->empty;
    if (len)
        *len = eb->length;
    return 0;
}

char *ExtBufGetPtr(ExtBuf *eb) { return eb ? eb->data : nullptr; }

int ExtBufReset(ExtBuf *eb)
{
    if (!eb)
        return -1;
    eb->length = 0;
    if (eb->data)
        eb->data[0] = '\0';
    return 0;
}

int ExtBufFree(ExtBuf *eb)
{
    if (!eb)
        return -1;
    free(eb->data);
    eb->data = nullptr;
    eb->capacity = 0;
    eb->length = 0;
    eb->initSize = 0;
    eb->limit = 0;
    return 0;
}
