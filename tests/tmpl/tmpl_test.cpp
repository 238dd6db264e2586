/*
 * Tests for the tmpl template engine: a template file is written to a temporary directory, loaded
 * with TmplInit or TmplInitType, filled with variables, conditions, loops or raw entries, and
 * rendered by TmplExec into a memory stream or a cookie stream. The TmplTest fixture owns one
 * context, and the loaded flag tells TearDown whether TmplFree is still owed. Cases that need a
 * fresh context per row build and free their own or reset that flag. Escaping is also checked on
 * its own through OutEscDataToFile, and output batching and write failures through a counting
 * sink.
 */
#include "tmpl/tmpl.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/testsupport.h"

namespace {

// Result of one TmplExec call: its return code, what reached the memory stream, and what was
// written to stderr meanwhile.
struct Rendered {
    int rc;
    std::string out;
    std::string err;
};

// A memory stream whose text is taken when it is closed.
struct MemOut {
    char *buf = nullptr;
    size_t len = 0;
    // Declared after buf and len so their default initializers run first; in the other order they
    // would reset the pointer and size that open_memstream has just stored.
    FILE *f = open_memstream(&buf, &len);
    // Closing the stream fixes buf and len to the final text, so this may run only once and f is
    // unusable afterwards.
    std::string Take()
    {
        fclose(f);
        std::string s(buf, len);
        free(buf);
        return s;
    }
};

// Fixture holding one context per test; any test that calls TmplFree itself must clear loaded, or
// TearDown frees it a second time.
class TmplTest : public ::testing::Test {
protected:
    ts::TempDir dir{"tmpltest"};
    TmplCtx ctx{};
    bool loaded = false;

    std::string Path() const { return dir.path() + "page.tmpl"; }

    // The ASSERT only leaves this helper on failure, so loaded stays false and TearDown skips
    // TmplFree for a context that was never set up.
    void Load(const std::string &text, int type = TMPL_TYPE_HTML)
    {
        ts::WriteFile(Path(), text);
        ASSERT_EQ(0, TmplInitType(&ctx, Path().c_str(), '$', type));
        loaded = true;
    }

    // When a stream is passed in, the memory stream still opens but receives nothing, so out comes
    // back empty and the caller reads its own sink instead.
    Rendered Exec(FILE *out = nullptr)
    {
        MemOut mem;
        testing::internal::CaptureStderr();
        int rc = TmplExec(&ctx, out ? out : mem.f);
        std::string err = testing::internal::GetCapturedStderr();
        return {rc, mem.Take(), err};
    }

    void TearDown() override
    {
        if (loaded)
            TmplFree(&ctx);
    }
};

// The CR of CR LF is dropped and a newline is added after the last line even though the file has
// none.
TEST_F(TmplTest, TextWithoutMarkerIsCopiedWithFinalLineEnd)
{
    Load("line one\r\nline two");
    Rendered r = Exec();
    EXPECT_EQ(0, r.rc);
    EXPECT_EQ("line one\nline two\n", r.out);
}

TEST_F(TmplTest, EmptyTemplateWritesNothing)
{
    Load("");
    Rendered r = Exec();
    EXPECT_EQ(0, r.rc);
    EXPECT_EQ("", r.out);
}

struct VarCase {
    const char *tmpl;
    std::vector<std::pair<const char *, const char *>> vars; // in the order set
    const char *want;
};

// A reference binds to the first entry, in setting order, whose name is a prefix of the text after
// the marker, and the rest is copied: "$abc" with "a" set before "ab" gives "1bc", the other order
// gives "2c". Unmatched references, a trailing marker and the first of "$$" stay literal, and null
// or empty text writes nothing.
TEST_F(TmplTest, VariablesResolveByFirstMatchingPrefix)
{
    const VarCase cases[] = {
        {"Dear $user, welcome", {{"user", "Ann"}}, "Dear Ann, welcome\n"},
        {"$abc", {{"ab", "X"}}, "Xc\n"},
        {"$abc", {{"a", "1"}, {"ab", "2"}}, "1bc\n"},
        {"$abc", {{"ab", "2"}, {"a", "1"}}, "2c\n"},
        {"$user_x", {{"user", "U"}, {"user_x", "UX"}}, "U_x\n"},
        {"$user_x", {{"user_x", "UX"}, {"user", "U"}}, "UX\n"},
        {"$nobody here", {{"user", "U"}}, "$nobody here\n"},
        {"$$x", {{"x", "V"}}, "$V\n"},
        {"price 5$", {}, "price 5$\n"},
        {"$v and $v", {{"v", "first"}, {"v", "second"}}, "first and first\n"},
        {"[$none]", {{"none", nullptr}}, "[]\n"},
        {"[$empty]", {{"empty", ""}}, "[]\n"},
        // "exec" and "endexec" come first and swallow these references.
        {"$execute|$endexecx", {{"execute", "NO"}, {"endexecx", "NO"}}, "ute|x\n"},
        {"$exec$endexec", {}, "\n"},
    };
    // Each case gets its own context because entries cannot be removed, and a leftover "v" or
    // "user" would change the next case's prefix match.
    for (const VarCase &c : cases) {
        SCOPED_TRACE(c.tmpl);
        TmplCtx one{};
        ts::WriteFile(Path(), c.tmpl);
        ASSERT_EQ(0, TmplInit(&one, Path().c_str(), '$'));
        for (auto &[name, text] : c.vars)
            ASSERT_EQ(0, TmplSetVar(&one, name, text));
        MemOut mem;
        EXPECT_EQ(0, TmplExec(&one, mem.f));
        EXPECT_EQ(c.want, mem.Take());
        TmplFree(&one);
    }
}

// Only the chosen marker starts a reference, so "$5" passes through unchanged.
TEST_F(TmplTest, OtherMarkerCharacter)
{
    ts::WriteFile(Path(), "#v costs $5 #v");
    ASSERT_EQ(0, TmplInit(&ctx, Path().c_str(), '#'));
    loaded = true;
    TmplSetVar(&ctx, "v", "it");
    EXPECT_EQ("it costs $5 it\n", Exec().out);
}

TEST_F(TmplTest, ManyIntegersRenderAcrossTableGrowth)
{
    // 300 numbers: several number blocks and two doublings of the entry array.
    std::string tmpl, want;
    std::vector<std::string> names;
    for (int i = 0; i < 300; i++) {
        char name[16];
        snprintf(name, sizeof name, "n%03d", i);
        names.push_back(name);
        tmpl += std::string("$") + name + " ";
        want += std::to_string(i * 7 - 1000) + " ";
    }
    tmpl += "$min $max";
    want += std::to_string(INT_MIN) + " " + std::to_string(INT_MAX) + "\n";
    Load(tmpl);
    for (int i = 0; i < 300; i++)
        ASSERT_EQ(0, TmplSetInt(&ctx, names[i].c_str(), i * 7 - 1000));
    ASSERT_EQ(0, TmplSetInt(&ctx, "min", INT_MIN));
    ASSERT_EQ(0, TmplSetInt(&ctx, "max", INT_MAX));
    // 304 entries: the 300 numbers, min and max, plus the exec and endexec entries that every init
    // adds.
    EXPECT_EQ(302 + 2, ctx.nEntries);
    EXPECT_EQ(512, ctx.capEntries);
    Rendered r = Exec();
    EXPECT_EQ(0, r.rc);
    EXPECT_EQ(want, r.out);
}

struct EscCase {
    int type;
    int flags;
    const char *text;
    const char *want;
};

// HTML and XML with TMPL_ESC_ALL replace < > " ' ; and &, and already escaped entities are escaped
// again. A single flag replaces only its own characters. JSON ignores the angle flags: ALL escapes
// quote, backslash, slash and the control characters but keeps the apostrophe, while TMPL_ESC_NONE
// still escapes quote and slash, and flags 0 leaves everything.
TEST(TmplEscape, FlagsAndTypeSelectReplacements)
{
    const EscCase cases[] = {
        {TMPL_TYPE_HTML, TMPL_ESC_ALL, "a<b;\"c\"", "a&lt;b&#59;&quot;c&quot;"},
        {TMPL_TYPE_HTML, TMPL_ESC_ALL, "it's <x>", "it&#39;s &lt;x&gt;"},
        {TMPL_TYPE_XML, TMPL_ESC_ALL, "<a b='1'>;", "&lt;a b=&#39;1&#39;&gt;&#59;"},
        {TMPL_TYPE_HTML, TMPL_ESC_ANGLE, "<\"';>", "&lt;\"';&gt;"},
        {TMPL_TYPE_HTML, TMPL_ESC_ALL, "a&lt;b", "a&amp;lt&#59;b"},
        {TMPL_TYPE_XML, TMPL_ESC_ALL, "R&D", "R&amp;D"},
        {TMPL_TYPE_HTML, TMPL_ESC_QUOTE, "R&D", "R&D"},
        {TMPL_TYPE_HTML, TMPL_ESC_QUOTE, "<\"';>", "<&quot;';>"},
        {TMPL_TYPE_HTML, TMPL_ESC_APOS, "<\"';>", "<\"&#39;;>"},
        {TMPL_TYPE_HTML, TMPL_ESC_SEMI, "<\"';>", "<\"'&#59;>"},
        {TMPL_TYPE_HTML, TMPL_ESC_NONE, "<\"';>", "<\"';>"},
        {TMPL_TYPE_HTML, 0, "<\"';>", "<\"';>"},
        {TMPL_TYPE_HTML, TMPL_ESC_ALL, "", ""},
        {TMPL_TYPE_JSON, TMPL_ESC_ALL, "a<b;\"c\"", "a<b;\\\"c\\\""},
        {TMPL_TYPE_JSON, TMPL_ESC_ALL, "\\ / \n\r\t\f\b'", "\\\\ \\/ \\n\\r\\t\\f\\b'"},
        {TMPL_TYPE_JSON, TMPL_ESC_NONE, "\"/", "\\\"\\/"},
        {TMPL_TYPE_JSON, 0, "\"/\n", "\"/\n"},
    };
    for (const EscCase &c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.flags) + ": " + c.text);
        MemOut mem;
        EXPECT_EQ(0, OutEscDataToFile(c.flags, c.text, mem.f, c.type));
        EXPECT_EQ(c.want, mem.Take());
    }
}

// 20000 input bytes become 55000 escaped bytes, so the output has to outgrow whatever fixed buffer
// the escaper starts with.
TEST(TmplEscape, LongTextSurvivesItsOwnBuffer)
{
    std::string text, want;
    for (int i = 0; i < 5000; i++) {
        text += "x<y;";
        want += "x&lt;y&#59;";
    }
    MemOut mem;
    EXPECT_EQ(0, OutEscDataToFile(TMPL_ESC_ALL, text.c_str(), mem.f, TMPL_TYPE_HTML));
    EXPECT_EQ(want, mem.Take());
}

// Type 3 is expected to be unknown, and each rejected call writes nothing to the stream, only one
// stderr line.
TEST(TmplEscape, BadArgumentsAndUnknownType)
{
    MemOut mem;
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, OutEscDataToFile(TMPL_ESC_ALL, nullptr, mem.f, TMPL_TYPE_HTML));
    EXPECT_EQ(-1, OutEscDataToFile(TMPL_ESC_ALL, "x", nullptr, TMPL_TYPE_HTML));
    EXPECT_EQ(-1, OutEscDataToFile(TMPL_ESC_ALL, "x", mem.f, 3));
    EXPECT_EQ("[tmpl] ERROR: invalid parameter in func: 'OutEscDataToFile'\n"
              "[tmpl] ERROR: invalid parameter in func: 'OutEscDataToFile'\n"
              "[tmpl] ERROR: Unknown template type: 3\n",
              testing::internal::GetCapturedStderr());
    EXPECT_EQ("", mem.Take());
}

// Entries from TmplSetVar are escaped fully, an entry with flags 0 is copied raw, and
// TMPL_ESC_ANGLE under JSON still escapes quotes and slash but keeps the angles.
TEST_F(TmplTest, ExecutionEscapesByEntryFlagsAndContextType)
{
    Load("$plain|$raw|$angle", TMPL_TYPE_JSON);
    TmplSetVar(&ctx, "plain", "say \"hi\"");
    TmplAddEntry(&ctx, "raw", "\"x\"", nullptr, 0, 0, 0);
    TmplAddEntry(&ctx, "angle", "<\"a\"/>", nullptr, 0, 0, TMPL_ESC_ANGLE);
    EXPECT_EQ("say \\\"hi\\\"|\"x\"|<\\\"a\\\"\\/>\n", Exec().out);
}

TEST_F(TmplTest, HtmlEntryWithoutEscapingKeepsMarkup)
{
    Load("$html $text");
    TmplAddEntry(&ctx, "html", "<b>x</b>", nullptr, 0, 0, TMPL_ESC_NONE);
    TmplSetVar(&ctx, "text", "<b>x</b>");
    EXPECT_EQ("<b>x</b> &lt;b&gt;x&lt;/b&gt;\n", Exec().out);
}

// Type 5 is unknown, yet "$none" has no text and passes silently; the first variable with text
// fails, and "A  B " written before it stays in the stream.
TEST_F(TmplTest, UnknownTypeFailsAtFirstVariableWithTextKeepingEarlierOutput)
{
    Load("A $none B $v C $w", 5);
    TmplSetVar(&ctx, "none", nullptr);
    TmplSetVar(&ctx, "v", "x");
    TmplSetVar(&ctx, "w", "y");
    Rendered r = Exec();
    EXPECT_EQ(-1, r.rc);
    EXPECT_EQ("A  B ", r.out);
    EXPECT_EQ("[tmpl] ERROR: Unknown template type: 5\n", r.err);
}

struct IfCase {
    const char *tmpl;
    const char *cond;
    int rc;
    const char *want;
    const char *err;
};

// TmplSetIf shows the if branch for non-empty text and the else branch for empty or null text. A
// missing end fails only when the search for it is actually needed: with no condition and an else
// part, the else part simply runs to the end of the file and succeeds.
TEST_F(TmplTest, Conditions)
{
    const char *withElse = "[$if_ok yes $else_ok no $endif_ok]";
    const char *noElse = "[$if_ok shown $endif_ok]";
    const IfCase cases[] = {
        {withElse, "y", 0, "[ yes ]\n", ""},
        {withElse, "", 0, "[ no ]\n", ""},
        {withElse, nullptr, 0, "[ no ]\n", ""},
        {noElse, "y", 0, "[ shown ]\n", ""},
        {noElse, "", 0, "[]\n", ""},
        // No nesting count: the inner end closes the outer condition.
        {"$if_ok A $if_ok B $endif_ok C $endif_ok.", nullptr, 0, " C .\n", ""},
        {"[$if_ok A", nullptr, -1, "[", "[tmpl] ERROR: cannot find end closure of '$if_ok'\n"},
        {"[$if_ok A $else_ok B", "y", -1, "[ A ", "[tmpl] ERROR: cannot find end closure of '$else_ok'\n"},
        {"[$if_ok A $else_ok B", nullptr, 0, "[ B\n", ""},
    };
    // The loop loads and frees the fixture context itself each round, so loaded is cleared after
    // TmplFree to keep TearDown from freeing it again.
    for (const IfCase &c : cases) {
        SCOPED_TRACE(std::string(c.tmpl) + " / " + (c.cond ? c.cond : "(none)"));
        Load(c.tmpl);
        ASSERT_EQ(0, TmplSetIf(&ctx, "ok", c.cond));
        Rendered r = Exec();
        EXPECT_EQ(c.rc, r.rc);
        EXPECT_EQ(c.want, r.out);
        EXPECT_EQ(c.err, r.err);
        TmplFree(&ctx);
        loaded = false;
    }
}

// "$url" and "$if_url" resolve to different entries, so a variable and a condition may share a
// name.
TEST_F(TmplTest, ConditionAndVariableOfTheSameName)
{
    Load("$if_url<a href=\"$url\">go</a>$else_urlnone$endif_url");
    TmplSetVar(&ctx, "url", "/x?a=1");
    TmplSetIf(&ctx, "url", "/x?a=1");
    EXPECT_EQ("<a href=\"/x?a=1\">go</a>\n", Exec().out);
}

// Names of up to 62 characters are accepted. TmplSetIf needs room for the longest derived name,
// "endif_" plus the name, so 56 characters is its limit: 6 + 57 = 63 fails before any of the three
// entries is added.
TEST_F(TmplTest, NameLimits)
{
    Load("$" + std::string(62, 'a') + "|$" + std::string(63, 'b'));
    EXPECT_EQ(0, TmplSetVar(&ctx, std::string(62, 'a').c_str(), "ok"));
    int before = ctx.nEntries;

    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, TmplSetVar(&ctx, std::string(63, 'b').c_str(), "no"));
    EXPECT_EQ("entry name: " + std::string(63, 'b') + " was too long\n", testing::internal::GetCapturedStderr());

    // endif_ + 57 characters is too long: none of the three entries is added.
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, TmplSetIf(&ctx, std::string(57, 'c').c_str(), "y"));
    EXPECT_EQ("entry name: endif_" + std::string(57, 'c') + " was too long\n",
              testing::internal::GetCapturedStderr());
    EXPECT_EQ(before, ctx.nEntries);
    EXPECT_EQ(0, TmplSetIf(&ctx, std::string(56, 'c').c_str(), "y"));

    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, TmplSetVar(&ctx, "", "x"));
    EXPECT_EQ(-1, TmplSetIf(&ctx, "", "x"));
    EXPECT_EQ(-1, TmplAddLoop(&ctx, "", nullptr, 0));
    testing::internal::GetCapturedStderr();
    // Only the three if, else and endif entries for the 56-character name were added; the empty
    // names added nothing.
    EXPECT_EQ(before + 3, ctx.nEntries);

    // The 63-character name was never stored, so its reference stays literal text.
    EXPECT_EQ("ok|$" + std::string(63, 'b') + "\n", Exec().out);
}

TEST_F(TmplTest, NullArguments)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, TmplInit(nullptr, "x", '$'));
    EXPECT_EQ(-1, TmplExec(nullptr, stdout));
    EXPECT_EQ(-1, TmplSetVar(nullptr, "a", "b"));
    EXPECT_EQ("[tmpl] ERROR: null args\n[tmpl] ERROR: null args\n[tmpl] ERROR: null args\n",
              testing::internal::GetCapturedStderr());

    Load("x");
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, TmplSetVar(&ctx, nullptr, "b"));
    EXPECT_EQ(-1, TmplSetInt(&ctx, nullptr, 1));
    EXPECT_EQ(-1, TmplSetIf(&ctx, nullptr, "b"));
    EXPECT_EQ(-1, TmplExec(&ctx, nullptr));
    // Each of the four rejected calls logs the same line, so only the total length is compared.
    EXPECT_EQ(4u * strlen("[tmpl] ERROR: null args\n"), testing::internal::GetCapturedStderr().size());
}

TEST_F(TmplTest, MissingFileFailsAndLeavesNothingToFree)
{
    std::string missing = dir.path() + "none.tmpl";
    // Filling the context with 0x5a shows that a failed init still sets text and entries to null,
    // which lets TmplFree succeed without reading garbage pointers.
    memset(&ctx, 0x5a, sizeof ctx);
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, TmplInit(&ctx, missing.c_str(), '$'));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("[fileio] ERROR: open file failed: " + missing));
    EXPECT_EQ(nullptr, ctx.text);
    EXPECT_EQ(nullptr, ctx.entries);
    EXPECT_EQ(0, TmplFree(&ctx));
}

TEST_F(TmplTest, InitKeepsPathAndPredefinedEntries)
{
    Load("x", TMPL_TYPE_XML);
    EXPECT_EQ(Path(), ctx.path);
    EXPECT_EQ(TMPL_TYPE_XML, ctx.type);
    ASSERT_EQ(2, ctx.nEntries);
    EXPECT_STREQ("exec", ctx.entries[0].name);
    EXPECT_STREQ("endexec", ctx.entries[1].name);
    EXPECT_EQ(TMPL_INITIAL_ENTRIES, ctx.capEntries);
    EXPECT_EQ(TMPL_EXEC_BUF, ctx.execBufSize);
}

// ---- loops -----------------------------------------------------------------

TmplEntry Var(const char *name, const char *text)
{
    // Builds a plain row entry through TmplRowVar; EXPECT rather than ASSERT is used because an
    // ASSERT cannot return from a function with a value.
    TmplEntry e;
    EXPECT_EQ(0, TmplRowVar(&e, name, text));
    return e;
}

// One row entry of a loop, as a row of an enclosing loop carries it.
TmplEntry LoopRow(const char *name, TmplEntry *rows, int nRows, int flag)
{
    // Starts from a textless row entry and attaches the nested rows, their count and the loop flag
    // by hand.
    TmplEntry e = Var(name, nullptr);
    e.loopRows = rows;
    e.nLoopRows = nRows;
    e.loopFlag = flag;
    return e;
}

// Inside the body, row entries are looked up before context entries: "$n" falls back to the
// context's "!" in the first two rows, while the third row's own "n" wins. Row text is
// HTML-escaped like any variable.
TEST_F(TmplTest, LoopWritesBodyOncePerRowWithRowEntriesFirst)
{
    Load("$cell<$loop_row[$cell$n]$endloop_row>$cell");
    TmplSetVar(&ctx, "cell", "ctx");
    TmplSetVar(&ctx, "n", "!");
    TmplEntry r1[] = {Var("cell", "a")};
    TmplEntry r2[] = {Var("cell", "<b>")};
    TmplEntry r3[] = {Var("cell", "c"), Var("n", "?")};
    TmplRow rows[] = {{r1, 1}, {r2, 1}, {r3, 2}};
    ASSERT_EQ(0, TmplAddLoop(&ctx, "row", rows, 3));
    // The context owns copies: the caller's arrays may change or go.
    strcpy(r1[0].name, "zzz");
    Rendered r = Exec();
    EXPECT_EQ(0, r.rc);
    EXPECT_EQ("ctx<[a!][&lt;b&gt;!][c?]>ctx\n", r.out);
    EXPECT_EQ("", r.err);
}

// With no rows the body up to "$endloop_row" is skipped and the text after it continues.
TEST_F(TmplTest, EmptyLoopSkipsItsBody)
{
    Load("<$loop_row[$cell]$endloop_row>");
    ASSERT_EQ(0, TmplAddLoop(&ctx, "row", nullptr, 0));
    EXPECT_EQ("<>\n", Exec().out);
}

// The end of an empty loop must still be found to skip its body, so a missing end fails with "<"
// already written.
TEST_F(TmplTest, EmptyLoopWithoutEndFails)
{
    Load("<$loop_row[$cell]");
    ASSERT_EQ(0, TmplAddLoop(&ctx, "row", nullptr, 0));
    Rendered r = Exec();
    EXPECT_EQ(-1, r.rc);
    EXPECT_EQ("<", r.out);
    EXPECT_EQ("[tmpl] ERROR: cannot find end closure of '$loop_row'\n", r.err);
}

// Conditions inside a row use the row's own if, else and endif entries: null text hides the
// branch, while empty but non-null text ("" in row b) shows it.
TEST_F(TmplTest, ConditionsInsideRows)
{
    Load("$loop_opt<option$if_sel selected$endif_sel>$name</option>$endloop_opt");
    TmplEntry a[] = {Var("name", "A"), Var("if_sel", nullptr), Var("else_sel", nullptr), Var("endif_sel", nullptr)};
    TmplEntry b[] = {Var("name", "B"), Var("if_sel", ""), Var("else_sel", ""), Var("endif_sel", nullptr)};
    TmplRow rows[] = {{a, 4}, {b, 4}};
    ASSERT_EQ(0, TmplAddLoop(&ctx, "opt", rows, 2));
    EXPECT_EQ("<option>A</option><option selected>B</option>\n", Exec().out);
}

// A row of the outer loop carries the inner loop as entries named loop_item, one per inner row; G1
// carries two, and G3 one with no rows, which renders "()".
TEST_F(TmplTest, NestedLoops)
{
    Load("$loop_grp$name($loop_item$item,$endloop_item)$endloop_grp");
    TmplEntry ia[] = {Var("item", "a")};
    TmplEntry ib[] = {Var("item", "b")};
    TmplEntry ic[] = {Var("item", "c")};
    TmplEntry g1[] = {Var("name", "G1"), LoopRow("loop_item", ia, 1, 2), LoopRow("loop_item", ib, 1, 1)};
    TmplEntry g2[] = {Var("name", "G2"), LoopRow("loop_item", ic, 1, 1)};
    TmplEntry g3[] = {Var("name", "G3"), LoopRow("loop_item", nullptr, 0, 0)};
    TmplRow rows[] = {{g1, 3}, {g2, 2}, {g3, 2}};
    ASSERT_EQ(0, TmplAddLoop(&ctx, "grp", rows, 3));
    // Nested rows bring no end entry of their own, so "endloop_item" is set in the context,
    // without text, for the end marker to resolve.
    ASSERT_EQ(0, TmplSetVar(&ctx, "endloop_item", nullptr));
    Rendered r = Exec();
    EXPECT_EQ(0, r.rc);
    EXPECT_EQ("G1(a,b,)G2(c,)G3()\n", r.out);
}

// Loops a to j expand, each body written once; the eleventh level, loop_k, is left as literal text
// together with its end marker.
TEST_F(TmplTest, LoopsDeeperThanTenLevelsStayText)
{
    // Eleven loops a..k, each row holding the next loop's only row.
    const char names[] = "abcdefghijk";
    std::string tmpl, want;
    for (char n : std::string(names))
        tmpl += std::string("$loop_") + n + "<";
    tmpl += "x";
    for (int i = 10; i >= 0; i--)
        tmpl += std::string(">$endloop_") + names[i];
    want = std::string(10, '<') + "$loop_k<x>$endloop_k" + std::string(10, '>') + "\n";

    Load(tmpl);
    TmplEntry levels[11];
    // Built innermost first so each level can point at the already-built next level; levels[0]
    // itself is never used, since loop_a is added below with levels[1] as its only row.
    for (int i = 10; i >= 0; i--) {
        std::string name = std::string("loop_") + names[i];
        levels[i] = i == 10 ? LoopRow(name.c_str(), nullptr, 0, 1) : LoopRow(name.c_str(), &levels[i + 1], 1, 1);
    }
    ASSERT_EQ(0, TmplAddEntry(&ctx, "loop_a", nullptr, &levels[1], 1, 1, TMPL_ESC_ALL));
    for (int i = 0; i < 11; i++)
        ASSERT_EQ(0, TmplSetVar(&ctx, (std::string("endloop_") + names[i]).c_str(), nullptr));
    Rendered r = Exec();
    EXPECT_EQ(0, r.rc);
    EXPECT_EQ(want, r.out);
}

// Each row arrives as its own loop_row entry with flag 2, which the test's name reads as claiming
// more rows; after the last row the loop still ends, and only a warning is logged.
TEST_F(TmplTest, RowsThatAllClaimMoreStillEnd)
{
    Load("$loop_row[$cell]$endloop_row.");
    TmplEntry a[] = {Var("cell", "a")};
    TmplEntry b[] = {Var("cell", "b")};
    ASSERT_EQ(0, TmplAddEntry(&ctx, "loop_row", nullptr, a, 1, 2, TMPL_ESC_ALL));
    ASSERT_EQ(0, TmplAddEntry(&ctx, "loop_row", nullptr, b, 1, 2, TMPL_ESC_ALL));
    ASSERT_EQ(0, TmplSetVar(&ctx, "endloop_row", nullptr));
    Rendered r = Exec();
    EXPECT_EQ(0, r.rc);
    EXPECT_EQ("[a][b].\n", r.out);
    EXPECT_EQ("[tmpl] WARN: no row left for '$loop_row', loop ended\n", r.err);
}

// An end marker with no loop open is copied as text, and the "$loop_row" after the finished loop
// is kept as text too.
TEST_F(TmplTest, LoopEndWithoutOpenLoopIsText)
{
    Load("$endloop_row|$loop_row[$cell]$endloop_row|$loop_row");
    TmplEntry a[] = {Var("cell", "a")};
    TmplRow rows[] = {{a, 1}};
    ASSERT_EQ(0, TmplAddLoop(&ctx, "row", rows, 1));
    EXPECT_EQ("$endloop_row|[a]|$loop_row\n", Exec().out);
}

// A row whose name has no terminator makes the whole call fail, so not even the good row is added.
// The loop name limit is 54 because TmplAddLoop also derives "endloop_" plus the name, and 8 + 55
// = 63 is over the 62-character limit.
TEST_F(TmplTest, AddLoopIsAllOrNothing)
{
    Load("x");
    int before = ctx.nEntries;
    TmplEntry bad[1] = {Var("cell", "a")};
    memset(bad[0].name, 'q', sizeof bad[0].name); // no terminator
    TmplEntry good[] = {Var("cell", "b")};
    TmplRow rows[] = {{good, 1}, {bad, 1}};
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, TmplAddLoop(&ctx, "row", rows, 2));
    EXPECT_EQ(-1, TmplAddLoop(&ctx, std::string(55, 'r').c_str(), rows, 1));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("was too long"));
    EXPECT_EQ(before, ctx.nEntries);
    EXPECT_EQ(0, TmplAddLoop(&ctx, std::string(54, 'r').c_str(), rows, 1));
}

// ---- output ----------------------------------------------------------------

struct CountingSink {
    // Text received, number of write calls, and whether every write should fail.
    std::string data;
    int writes = 0;
    bool fail = false;
};

// Write hook for fopencookie: counts each call, and when failing sets errno to EIO and returns -1,
// which the stream treats as a write error.
ssize_t CountingWrite(void *cookie, const char *buf, size_t n)
{
    auto *s = static_cast<CountingSink *>(cookie);
    s->writes++;
    if (s->fail) {
        errno = EIO;
        return -1;
    }
    s->data.append(buf, n);
    return (ssize_t)n;
}

FILE *OpenCounting(CountingSink *s)
{
    cookie_io_functions_t io{};
    io.write = CountingWrite;
    FILE *f = fopencookie(s, "w", io);
    // Unbuffered, so every write the stream is asked for reaches CountingWrite and the write count
    // reflects the caller's own batching.
    setvbuf(f, nullptr, _IONBF, 0);
    return f;
}

// About 270000 bytes, including 40000 three-byte pieces, must arrive in at most six writes; with
// the stream unbuffered, this shows that TmplExec gathers output itself before writing.
TEST_F(TmplTest, ManySmallPiecesReachTheStreamInFewLargeWrites)
{
    std::string big(150000, 'x');
    std::string tmpl = "$big|", want = big + "|";
    for (int i = 0; i < 40000; i++) {
        tmpl += "$v.";
        want += "ab.";
    }
    want += "\n";
    Load(tmpl);
    TmplSetVar(&ctx, "big", big.c_str());
    TmplSetVar(&ctx, "v", "ab");
    CountingSink sink;
    FILE *f = OpenCounting(&sink);
    Rendered r = Exec(f);
    fclose(f);
    EXPECT_EQ(0, r.rc);
    EXPECT_EQ(want, sink.data);
    EXPECT_LE(sink.writes, 6);
}

// The condition fails for lack of an end, yet "head val [" has already reached the sink, so
// gathered output is written out before the error returns.
TEST_F(TmplTest, OutputBeforeAFailureReachesTheStream)
{
    Load("head $v [$if_x");
    TmplSetVar(&ctx, "v", "val");
    TmplSetIf(&ctx, "x", nullptr);
    CountingSink sink;
    FILE *f = OpenCounting(&sink);
    Rendered r = Exec(f);
    fclose(f);
    EXPECT_EQ(-1, r.rc);
    EXPECT_EQ("head val [", sink.data);
}

// A failing sink must turn into a -1 return and an error line.
TEST_F(TmplTest, FailedWriteIsReported)
{
    Load("$v and more");
    TmplSetVar(&ctx, "v", "val");
    CountingSink sink;
    sink.fail = true;
    FILE *f = OpenCounting(&sink);
    Rendered r = Exec(f);
    fclose(f);
    EXPECT_EQ(-1, r.rc);
    EXPECT_NE(std::string::npos, r.err.find("[tmpl] ERROR: write to output failed: "));
}

} // namespace
