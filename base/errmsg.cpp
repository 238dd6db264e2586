/*
 * Formats into a stack buffer, and only when the text passes 1023 bytes does it format again into
 * an exactly sized string. Control bytes are escaped, and a final LF is kept out of the escaping
 * and put back.
 */
#include "base/errmsg.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "base/textproc.h"

void ErrMsg(const char *fmt, ...)
{
    if (!fmt)
        return;
    char small[1024];
    va_list ap, again;
    va_start(ap, fmt);
    // Copied because the first vsnprintf consumes ap; the copy feeds the second pass.
    va_copy(again, ap);
    int n = vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    std::string text;
    if (n < 0) {
        va_end(again);
        return;
    }
    if ((size_t)n < sizeof small) {
        text.assign(small, (size_t)n);
    } else {
        text.resize((size_t)n + 1);
        vsnprintf(text.data(), text.size(), fmt, again);
        text.resize((size_t)n);
    }
    va_end(again);
    bool lineEnd = !text.empty() && text.back() == '\n';
    std::string out;
    out.reserve(text.size() + 16);
    TProcEscapeControls(text.data(), text.size() - (lineEnd ? 1 : 0), &out);
    if (lineEnd)
        out.push_back('\n');
    fwrite(out.data(), 1, out.size(), stderr);
    fflush(stderr);
}
