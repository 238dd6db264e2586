/* The floor a CGI program's start-up is measured against: read three small
 * files and print a 2 KB page. Started without arguments (as a web server
 * starts it) it reads, from its directory munthttp/cgi-bin/admin/, the
 * framework configuration, the error-code table and the action privileges:
 * the files any administration program reads on every request. */
#include <stdio.h>
#include <string.h>

int main(int argc, char **argv)
{
    static const char *const kDefaults[] = {"../muntcgi.conf", "../../../admin/tmpl/default/errcodetab.txt",
                                            "../../../admin/actpriv"};
    char buf[4096];
    size_t total = 0;
    for (int i = 0; i < 3; i++) {
        const char *path = i + 1 < argc ? argv[i + 1] : kDefaults[i];
        FILE *f = fopen(path, "r");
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
