/*
 * Keeps a configuration text in memory as consecutive NUL-terminated lines. Loading turns every CR
 * and LF into a NUL, so look-up, set and dump walk the text with strlen and step past each
 * terminator, stopping before the last byte counted in length. ConfParseSet writes a whole new
 * text, frees the old one and converts its line ends again. When a byte-order mark was skipped,
 * alloc keeps the start of the allocation so that free gets the pointer malloc gave.
 */
#include "base/confparse.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/errmsg.h"
#include "base/fileio.h"
#include "base/platform.h"
#include "base/textproc.h"

namespace {

const char kLineEnds[] = "\r\n";

bool IsSepByte(char c) { return c == ' ' || c == '\t'; }

// The key must be followed by a blank and compares without case. For key "port", "Port 80"
// matches, while "portal 1" and a bare "port" do not.
bool KeyMatches(const char *line, int n, const char *key, int k)
{
    if (n < k + 1 || !IsSepByte(line[k]))
        return false;
    return TProcStrNCaseCmp(line, key, k) == 0;
}

void Reset(ConfParse *cp)
{
    cp->text = nullptr;
    cp->length = 0;
    cp->bomSkipped = 0;
    cp->alloc = nullptr;
}

int Lookup(ConfParse *cp, const char *key, const char **value)
{
    *value = nullptr;
    if (!cp->text || cp->length <= 0 || !key)
        return -1;
    int k = (int)strlen(key);
    // The last counted byte is a terminator, for example the NUL that ConfParseInitMem adds, so
    // the walk stops before it.
    const char *endMark = cp->text + cp->length - 1;
    for (const char *line = cp->text; line < endMark;) {
        int n = (int)strlen(line);
        if (line[0] != '#' && KeyMatches(line, n, key, k)) {
            const char *v = line + k + 1;
            // Only leading blanks are skipped; the value runs to the line's NUL, trailing blanks
            // included.
            while (v < endMark && IsSepByte(*v))
                v++;
            *value = v;
            return 0;
        }
        line += n + 1;
    }
    return -1;
}

} // namespace

int ConfParseInitFile(ConfParse *cp, const char *path)
{
    if (!cp)
        return -1;
    Reset(cp);
    char *buf = nullptr;
    int len = 0;
    if (FIOReadFile(path, &buf, &len) != 0) {
        ErrMsg("[confparse] ERROR: read conf-file failed: %s\n", path ? path : "(null)");
        return -1;
    }
    char *text = buf;
    // The text starts 3 bytes into buf, and alloc keeps buf so ConfParseFree releases the
    // allocation itself.
    if (TProcHasUtf8Bom(buf, len)) {
        cp->bomSkipped = 1;
        cp->alloc = buf;
        text = buf + 3;
        len -= 3;
    }
    if (TProcRepCharList(text, len, kLineEnds, '\0', nullptr) != 0) {
        free(buf);
        Reset(cp);
        return -1;
    }
    cp->text = text;
    cp->length = len;
    return 0;
}

int ConfParseInitMem(ConfParse *cp, const char *bytes, int n)
{
    if (!cp)
        return -1;
    Reset(cp);
    if (!bytes && n > 0) {
        ErrMsg("[confparse] ERROR: there is NULL parameter\n");
        return -1;
    }
    if (n < 0)
        n = 0;
    // The length counts the added terminator and must stay a 32-bit count.
    char *buf = n < INT_MAX ? static_cast<char *>(malloc((size_t)n + 1)) : nullptr;
    if (!buf) {
        if (n == INT_MAX)
            PlatSetErrno(ENOMEM);
        char err[256];
        ErrMsg("[confparse] ERROR: malloc failed: %s: %lld bytes\n",
                TProcSysErrMsg(PlatErrno(), err, sizeof err), (long long)n + 1);
        return -1;
    }
    if (n > 0)
        memcpy(buf, bytes, (size_t)n);
    buf[n] = '\0';
    // The added terminator is counted, so the last line ends inside length.
    if (TProcRepCharList(buf, n + 1, kLineEnds, '\0', nullptr) != 0) {
        free(buf);
        return -1;
    }
    cp->text = buf;
    cp->length = n + 1;
    return 0;
}

int ConfParseGet(ConfParse *cp, const char *key, const char **value)
{
    if (!cp || !value)
        return -1;
    if (Lookup(cp, key, value) != 0) {
        ErrMsg("[confparse] ERROR: no '%s' directive\n", key ? key : "(null)");
        return -1;
    }
    return 0;
}

int ConfParseFind(ConfParse *cp, const char *key, const char **value)
{
    if (!cp || !value)
        return -1;
    return Lookup(cp, key, value);
}

int ConfParseSet(ConfParse *cp, const char *key, const char *value, int mode)
{
    if (!cp || !key || !value) {
        ErrMsg("[confparse] ERROR: there is NULL parameter\n");
        return -1;
    }
    int k = (int)strlen(key);
    int v = (int)strlen(value);
    // The 2 bytes are the blank and the newline of the new line. Each old line's NUL becomes a
    // newline, so the old text's share fits in its length.
    int size = k + v + (cp->length > 0 ? cp->length : 0) + 2;
    char *out = static_cast<char *>(malloc((size_t)size));
    if (!out) {
        char err[256];
        ErrMsg("[confparse] ERROR: malloc failed: %s: %d bytes\n",
                TProcSysErrMsg(PlatErrno(), err, sizeof err), size);
        return -1;
    }
    int pos = 0;
    auto put = [&](const char *s, int n) {
        // Every write is clipped to leave one byte for the terminator written after the loop.
        if (n > size - 1 - pos)
            n = size - 1 - pos;
        if (n > 0) {
            memcpy(out + pos, s, (size_t)n);
            pos += n;
        }
    };
    auto putSetting = [&] {
        put(key, k);
        put(" ", 1);
        put(value, v);
        put("\n", 1);
    };
    // In append mode, found starts true, so no existing line is replaced and the setting is added
    // at the end.
    bool found = mode == CONFPARSE_APPEND;
    if (cp->text && cp->length > 0) {
        const char *endMark = cp->text + cp->length - 1;
        for (const char *line = cp->text; line < endMark;) {
            int n = (int)strlen(line);
            if (!found && KeyMatches(line, n, key, k)) {
                putSetting();
                found = true;
            } else {
                put(line, n);
                put("\n", 1);
            }
            line += n + 1;
        }
    }
    if (mode == CONFPARSE_APPEND || !found)
        putSetting();
    out[pos] = '\0';

    // The old text is freed only once the new one is complete, so a failed allocation leaves cp as
    // it was.
    ConfParseFree(cp);
    cp->text = out;
    cp->length = pos + 1;
    // CR and LF, including any inside value, become line ends again.
    if (TProcRepCharList(out, cp->length, kLineEnds, '\0', nullptr) != 0) {
        free(out);
        Reset(cp);
        ErrMsg("[confparse] ERROR: replace newline fail\n");
        return -1;
    }
    return 0;
}

int ConfParseDump(ConfParse *cp, FILE *out)
{
    if (!cp || !out)
        return -1;
    // Built in memory and written with one fwrite; write errors are not reported.
    std::string text;
    ConfParseDumpText(cp, &text);
    fwrite(text.data(), 1, text.size(), out);
    return 0;
}

int ConfParseDumpText(const ConfParse *cp, std::string *out)
{
    if (!cp || !out)
        return -1;
    if (!cp->text || cp->length <= 0)
        return 0;
    const char *endMark = cp->text + cp->length - 1;
    for (const char *line = cp->text; line < endMark;) {
        size_t n = strlen(line);
        out->append(line, n).push_back('\n');
        line += n + 1;
    }
    return 0;
}

int ConfParseFree(ConfParse *cp)
{
    if (!cp)
        return -1;
    // Frees the allocation's start, which differs from text when a byte-order mark was skipped.
    free(cp->bomSkipped ? cp->alloc : cp->text);
    Reset(cp);
    return 0;
}
