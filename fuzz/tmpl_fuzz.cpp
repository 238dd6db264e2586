// Template execution with random templates and entries. Input: command
// lines up to the first empty line, then the template text.
//   V name=text   TmplSetVar ("V name" without "=": no text)
//   I name=text   TmplSetIf
//   N name=int    TmplSetInt
//   L name=rows   TmplAddLoop; rows split by "|", cells by ",", a cell
//                 "cell:text" a row variable, "cell#flag" a row entry
//                 without text with that loop flag (an inner loop)
//   E name=flag,esc,text   TmplAddEntry as it is
//   T n           template type;  M c   marker character
// With no entry that opens a construct (loop_, endloop_, if_, else_), the
// output must be what a plain substitution by the rules gives.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzzsupport.h"
#include "tmpl/tmpl.h"

namespace {

// One entry as the reference substitution sees it. A null text writes nothing but still consumes
// the name, and esc is the flag set passed to Escape.
struct Ref {
    std::string name;
    const char *text;
    int esc;
};

// Each prefix must be followed by at least one character. "if_" alone (size 3) does not count,
// while "if_a" (size 4) does, and "loop_" needs size 6.
bool OpensConstruct(std::string_view n)
{
    return (n.size() >= 6 && n.starts_with("loop_")) || (n.size() >= 9 && n.starts_with("endloop_")) ||
           (n.size() >= 4 && n.starts_with("if_")) || (n.size() >= 6 && n.starts_with("else_"));
}

// -1 for a type that has no escaping.
int Escape(std::string *out, const char *text, int flags, int type)
{
    // Substitute passes this -1 on only when an entry that has text is substituted. An entry
    // without text in such a type still yields 0.
    if (type != TMPL_TYPE_HTML && type != TMPL_TYPE_XML && type != TMPL_TYPE_JSON)
        return -1;
    for (const char *p = text; *p; p++) {
        char c = *p;
        const char *rep = nullptr;
        // JSON escaping is all or nothing: any nonzero flags escape all eight characters. For the
        // other types each bit picks characters: 1 for &<>, 2 for ", 4 for ', 8 for ;. For
        // example, flags 3 turn a<" into a&lt;&quot;.
        if (type == TMPL_TYPE_JSON) {
            if (flags != 0) {
                switch (c) {
                case '\\': rep = "\\\\"; break;
                case '"': rep = "\\\""; break;
                case '/': rep = "\\/"; break;
                case '\n': rep = "\\n"; break;
                case '\r': rep = "\\r"; break;
                case '\t': rep = "\\t"; break;
                case '\f': rep = "\\f"; break;
                case '\b': rep = "\\b"; break;
                default: break;
                }
            }
        } else if (c == '&' && (flags & 1)) {
            rep = "&amp;";
        } else if (c == '<' && (flags & 1)) {
            rep = "&lt;";
        } else if (c == '>' && (flags & 1)) {
            rep = "&gt;";
        } else if (c == '"' && (flags & 2)) {
            rep = "&quot;";
        } else if (c == '\'' && (flags & 4)) {
            rep = "&#39;";
        } else if (c == ';' && (flags & 8)) {
            rep = "&#59;";
        }
        if (rep)
            *out += rep;
        else
            *out += c;
    }
    return 0;
}

// Plain substitution: the first entry in order whose name starts the text
// after the marker; no match writes the marker and goes on after it.
int Substitute(std::string_view text, char marker, const std::vector<Ref> &refs, int type, std::string *out)
{
    // The first entry in refs order wins, not the longest. With refs "ab" then "abc", "$abc"
    // writes ab's text and then a literal "c". An entry with an empty name would match at every
    // marker.
    size_t pos = 0;
    for (;;) {
        size_t m = text.find(marker, pos);
        if (m == std::string_view::npos)
            break;
        out->append(text.substr(pos, m - pos));
        size_t p = m + 1;
        const Ref *hit = nullptr;
        for (const Ref &r : refs)
            if (text.substr(p, r.name.size()) == r.name) {
                hit = &r;
                break;
            }
        // The scan resumes right after the unmatched marker, so in "$$a" the second marker is
        // tried in turn.
        if (!hit) {
            *out += marker;
            pos = p;
            continue;
        }
        if (hit->text && Escape(out, hit->text, hit->esc, type) != 0)
            return -1;
        pos = p + hit->name.size();
    }
    out->append(text.substr(pos));
    return 0;
}

// A deque keeps earlier strings in place when more are added, so the c_str pointers handed to the
// context and to refs stay valid for the whole run. plain turns false once the output may contain
// a construct the reference cannot model.
struct Commands {
    std::deque<std::string> texts; // every text handed to the context lives here
    std::vector<Ref> refs;          // the entries in order, for the reference
    bool plain = true;
    int type = TMPL_TYPE_HTML;
    char marker = '$';
};

// The returned pointer lives as long as c.
const char *Keep(Commands &c, std::string_view s)
{
    c.texts.emplace_back(s);
    return c.texts.back().c_str();
}

// Only accepted entries are recorded, so refs follow the context's own entry order.
void Note(Commands &c, int rc, const char *name, const char *text, int esc)
{
    if (rc != 0)
        return;
    c.refs.push_back({name, text, esc});
    if (OpensConstruct(name))
        c.plain = false;
}

// Rows are capped at 64, and cells the context rejects are skipped. A cell with '#' before any ':'
// becomes a row entry without text that carries the loop flag. Any accepted loop disables the
// reference comparison.
void AddLoop(TmplCtx *ctx, Commands &c, const char *name, std::string_view layout)
{
    std::vector<std::vector<TmplEntry>> cells;
    while (!layout.empty() && cells.size() < 64) {
        size_t bar = layout.find('|');
        std::string_view row = layout.substr(0, bar);
        layout.remove_prefix(bar == std::string_view::npos ? layout.size() : bar + 1);
        cells.emplace_back();
        while (!row.empty()) {
            size_t comma = row.find(',');
            std::string_view cell = row.substr(0, comma);
            row.remove_prefix(comma == std::string_view::npos ? row.size() : comma + 1);
            size_t colon = cell.find(':'), hash = cell.find('#');
            TmplEntry e{};
            if (hash != std::string_view::npos && (colon == std::string_view::npos || hash < colon)) {
                if (TmplRowVar(&e, Keep(c, cell.substr(0, hash)), nullptr) != 0)
                    continue;
                e.loopFlag = atoi(Keep(c, cell.substr(hash + 1)));
            } else if (TmplRowVar(&e, Keep(c, cell.substr(0, colon)),
                                  colon == std::string_view::npos ? nullptr : Keep(c, cell.substr(colon + 1))) != 0) {
                continue;
            }
            cells.back().push_back(e);
        }
    }
    // Each TmplRow points into a cells vector. These vectors are not touched after this point, so
    // the pointers hold until TmplAddLoop has run.
    std::vector<TmplRow> rows;
    for (auto &r : cells)
        rows.push_back({r.data(), (int)r.size()});
    if (TmplAddLoop(ctx, name, rows.data(), (int)rows.size()) == 0)
        c.plain = false;
}

void Run(TmplCtx *ctx, Commands &c, std::string_view line)
{
    // M and T lines are run with a null ctx before the context exists; both cases read only the
    // line.
    char op = line[0];
    line.remove_prefix(1);
    while (!line.empty() && line[0] == ' ')
        line.remove_prefix(1);
    size_t eq = line.find('=');
    const char *name = Keep(c, line.substr(0, eq));
    const char *text = eq == std::string_view::npos ? nullptr : Keep(c, line.substr(eq + 1));
    switch (op) {
    case 'V':
        Note(c, TmplSetVar(ctx, name, text), name, text, TMPL_ESC_ALL);
        break;
    // An if entry is not mirrored in refs; once accepted, it alone ends the plain comparison.
    case 'I': {
        int rc = TmplSetIf(ctx, name, text);
        if (rc == 0)
            c.plain = false;
        break;
    }
    case 'N': {
        // The context formats the number itself, and the reference takes that text from the entry
        // just appended at index before.
        int before = ctx->nEntries;
        if (TmplSetInt(ctx, name, text ? atoi(text) : 0) == 0)
            Note(c, 0, name, ctx->entries[before].text, TMPL_ESC_ALL);
        break;
    }
    case 'L':
        AddLoop(ctx, c, name, text ? text : "");
        break;
    // "E x=2,1,a<b" gives flag 2, esc 1 (atoi stops at the second comma) and text "a<b". Without
    // any comma, the whole text is the flag, esc is TMPL_ESC_ALL and there is no text.
    case 'E': {
        std::string_view layout = text ? text : "";
        size_t c1 = layout.find(','), c2 = c1 == std::string_view::npos ? c1 : layout.find(',', c1 + 1);
        int flag = atoi(Keep(c, layout.substr(0, c1)));
        int esc = c1 == std::string_view::npos ? TMPL_ESC_ALL : atoi(Keep(c, layout.substr(c1 + 1)));
        const char *etext = c2 == std::string_view::npos ? nullptr : Keep(c, layout.substr(c2 + 1));
        int rc = TmplAddEntry(ctx, name, etext, nullptr, 0, flag, esc);
        Note(c, rc, name, etext, esc);
        break;
    }
    case 'T':
        c.type = atoi(line.data() ? Keep(c, line) : "0");
        break;
    case 'M':
        c.marker = line.empty() ? '$' : line[0];
        break;
    default:
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view input(reinterpret_cast<const char *>(data), size);
    // The commands keep the first newline and the template starts after both. For example, "V
    // a=1\n\n$a" gives commands "V a=1\n" and template "$a". Without a blank line the whole input
    // is commands and the template is empty.
    size_t blank = input.find("\n\n");
    std::string_view commands = blank == std::string_view::npos ? input : input.substr(0, blank + 1);
    std::string_view templ = blank == std::string_view::npos ? std::string_view() : input.substr(blank + 2);

    // The path is computed once per process, but the file is rewritten for every input.
    static const std::string path = FuzzScratchDir() + "page.tmpl";
    FuzzWriteFile(path, templ);

    // The marker and type come first: the context is made with them.
    Commands c;
    std::vector<std::string_view> lines;
    while (!commands.empty()) {
        size_t nl = commands.find('\n');
        std::string_view line = commands.substr(0, nl);
        commands.remove_prefix(nl == std::string_view::npos ? commands.size() : nl + 1);
        if (line.empty())
            continue;
        // M and T take effect before TmplInitType wherever they appear among the lines; the last
        // of each kind wins.
        if (line[0] == 'M' || line[0] == 'T')
            Run(nullptr, c, line);
        else
            lines.push_back(line);
    }

    TmplCtx ctx;
    FUZZ_CHECK(TmplInitType(&ctx, path.c_str(), c.marker, c.type) == 0, "");
    // exec and endexec precede every user entry in refs, so "$execx" resolves to exec and writes
    // nothing before a user entry could match.
    c.refs.push_back({"exec", nullptr, TMPL_ESC_ALL});
    c.refs.push_back({"endexec", nullptr, TMPL_ESC_ALL});
    for (std::string_view line : lines)
        Run(&ctx, c, line);

    // The reference works on the text the context loaded, not on the raw input bytes.
    std::string_view text(ctx.text, (size_t)ctx.textLen);
    std::string want;
    int wantRc = c.plain ? Substitute(text, c.marker, c.refs, c.type, &want) : 0;

    char *outBuf = nullptr;
    size_t outLen = 0;
    // The buffer and its length are only valid after fclose, which is why got is built after
    // fclose.
    FILE *out = open_memstream(&outBuf, &outLen);
    FUZZ_CHECK(out, "");
    int rc = TmplExec(&ctx, out);
    fclose(out);
    std::string got(outBuf, outLen);
    free(outBuf);

    FUZZ_CHECK(rc == 0 || rc == -1, "");
    // Only plain runs are compared with the reference; other runs are checked just for a return
    // code of 0 or -1.
    if (c.plain)
        FUZZ_CHECK(rc == wantRc && got == want, "rc " + std::to_string(rc) + " output " + FuzzQuote(got) +
                                                    ", want " + std::to_string(wantRc) + " " + FuzzQuote(want));
    TmplFree(&ctx);
    return 0;
}
