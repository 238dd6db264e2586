/* The floor a CGI program's start-up is measured against: read three small
 * files and print a 2 KB page. */
#include <stdio.h>
#include <string.h>

int main(int argc, char **argv)
{
    char buf[4096];
    size_t total = 0;
    for (int i = 1; i < argc && i <= 3; i++) {
        FILE *f = fopen(argv[i], "r");
        if (!f)
            continue;
        total += fread(buf, 1, sizeof buf, f);
        fclose(f);
    }
    char page[2048];
    memset(page, 'x', sizeof page);
    fputs("Content-type: text/html; charset=UTF-8\r\n\r\n", stdout);
    fwrite(page, 1, sizeof page, stdout);
    printf("%zu\n", total);
    return 0;
}
