// Reading one line of an account file (group database, privilege file) into
// a fixed buffer. Private to the readers in access/.
#pragma once

#include <cstdio>
#include <cstring>

// Reads the next line of f into buf (size bytes) and strips its LF and then
// a CR before it. 1 with the line in buf and its length in *len (up to a
// NUL byte, should the file hold one); 0 at the end of the file; -1 when the
// line with its line end does not fit buf, or on a read error. A line that
// does not fit is never split: its remainder would read as a line of its own.
inline int AcctReadLine(FILE *f, char *buf, int size, int *len)
{
    int n = 0;
    int c;
    while ((c = getc(f)) != EOF) {
        if (n >= size - 1)
            return -1;
        buf[n++] = (char)c;
        if (c == '\n')
            break;
    }
    buf[n] = '\0';
    if (ferror(f))
        return -1;
    if (n == 0)
        return 0;
    if (buf[n - 1] == '\n')
        buf[--n] = '\0';
    if (n > 0 && buf[n - 1] == '\r')
        buf[--n] = '\0';
    *len = (int)strlen(buf);
    return 1;
}
