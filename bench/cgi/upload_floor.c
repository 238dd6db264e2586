/* The floor of an upload: read the whole request body into one buffer, find
 * the file between the multipart delimiters with memmem, write it to a file
 * with one write, print a short page. Usage: upload_floor <file> */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    const char *type = getenv("CONTENT_TYPE"), *len = getenv("CONTENT_LENGTH");
    const char *b = type ? strstr(type, "boundary=") : NULL;
    if (argc < 2 || !b || !len)
        return 1;
    char delim[256];
    int dlen = snprintf(delim, sizeof delim, "\r\n--%s", b + 9);
    size_t size = strtoul(len, NULL, 10);
    char *body = malloc(size + 1);
    size_t got = 0;
    while (got < size) {
        ssize_t n = read(0, body + got, size - got);
        if (n <= 0)
            return 1;
        got += (size_t)n;
    }
    /* The file is the last part: from the blank line after its headers to
     * the delimiter before the closing one. */
    const char *name = memmem(body, size, "filename=\"", 10);
    const char *start = name ? memmem(name, size - (size_t)(name - body), "\r\n\r\n", 4) : NULL;
    if (!start)
        return 1;
    start += 4;
    const char *end = memmem(start, size - (size_t)(start - body), delim, (size_t)dlen);
    if (!end)
        return 1;
    int fd = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || write(fd, start, (size_t)(end - start)) != end - start || close(fd) != 0)
        return 1;
    free(body);
    fputs("Content-type: text/html; charset=UTF-8\r\n\r\n<html>OK</html>\n", stdout);
    return 0;
}
