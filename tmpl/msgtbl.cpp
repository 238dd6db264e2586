#include "tmpl/msgtbl.h"

#include <cstdio>

#include "base/errmsg.h"
#include "base/textproc.h"

namespace {

void EmptyParameter() { ErrMsg("[msgtbl] ERROR: empty parameter\n"); }

} // namespace

int MsgTblInit(ConfParse *table, const char *path)
{
    if (!table || !path || !path[0]) {
        EmptyParameter();
        return -1;
    }
    if (ConfParseInitFile(table, path) != 0) {
        // Kept as is, "faild": operators' log filters know this line.
        ErrMsg("[msgtbl] ERROR: faild to initialize parser engine\n");
        return -1;
    }
    return 0;
}

int MsgTblGet(ConfParse *table, char *buf, int size, const char *name, va_list args)
{
    if (!table || !buf || size <= 0 || !name) {
        EmptyParameter();
        return -1;
    }
    const char *format = nullptr;
    if (ConfParseFind(table, name, &format) != 0) {
        ErrMsg("[msgtbl] ERROR: can't find msgCode: %s\n", name);
        return -1;
    }
    if (size == 1) {
        buf[0] = '\0';
        return 0;
    }
    // A copy, so that the caller's list stays usable for its own messages.
    va_list ap;
    va_copy(ap, args);
    TProc_vsnprintf(buf, size, format, ap);
    va_end(ap);
    return 0;
}

int MsgTblFree(ConfParse *table)
{
    if (!table)
        return -1;
    ConfParseFree(table);
    return 0;
}
