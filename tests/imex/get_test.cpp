/*
 * Checks imex.cgi's status page (act=get). It covers how the two binary progress files in the imex
 * directory map to the import and export states the template shows, and the warnings logged when
 * the files are missing or short. It also checks the common template variables and the plain error
 * page given when the template is missing.
 */
#include <cstdint>

#include "tests/imex/imex_fixture.h"

namespace {

// A progress file: action, three part words, ten status words.
std::string Progress(int32_t action, int32_t word8, int32_t word9, size_t keep = 56)
{
    // word8 and word9 fill the last two words. The cases show these rules: word8 set gives
    // "success" even with action 1; word9 alone gives "failed"; a nonzero action with both clear
    // gives "importing" or "exporting"; all zero gives "none".
    int32_t words[14] = {action, 1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, word8, word9};
    std::string bytes;
    for (int32_t w : words)
        for (int i = 0; i < 4; i++)
            bytes += (char)(((uint32_t)w >> (8 * i)) & 0xFF);
    return bytes.substr(0, keep);
}

} // namespace

TEST_F(ImexTest, StatusPageShowsBothProgressFiles)
{
    struct Case {
        std::string import, exportFile; // "" = no file
        std::string importState, exportState;
    } cases[] = {
        {"", "", "none", "none"},
        {Progress(1, 0, 0), "", "importing", "none"},
        {Progress(1, 1, 1), Progress(0, 0, 1), "success", "failed"},
        {Progress(0, 0, 0), Progress(7, 0, 0), "none", "exporting"},
        {Progress(0, 0, 0) + "trailing bytes", Progress(0, 1, 0), "none", "success"},
        // A short import file: its words so far stand, the export file is not read.
        {Progress(1, 0, 0, 55), Progress(0, 1, 0), "importing", "none"},
        {"", Progress(0, 1, 0), "none", "none"},
    };
    for (const Case &c : cases) {
        // Both files are removed before each case, so a case that writes neither file has none.
        ts::RemoveTree(root.ImexDir() + "import_progress.desc");
        ts::RemoveTree(root.ImexDir() + "export_progress.desc");
        if (!c.import.empty())
            ts::WriteFile(root.ImexDir() + "import_progress.desc", c.import);
        if (!c.exportFile.empty())
            ts::WriteFile(root.ImexDir() + "export_progress.desc", c.exportFile);
        ts::RunResult r = Get("act=get", adminCookie);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        ts::CgiResponse resp = ts::SplitResponse(r.out);
        EXPECT_EQ(resp.headers, "Pragma: no-cache\r\nContent-type: text/html; charset=UTF-8\r\n");
        // Only the start of the body is pinned: GETPAGE|import=<state>|export=<state>|.
        EXPECT_EQ(resp.body.rfind("GETPAGE|import=" + c.importState + "|export=" + c.exportState + "|", 0), 0u)
            << resp.body;
    }
}

TEST_F(ImexTest, StatusPageWarnsAboutUnreadableProgress)
{
    // The fixture writes no progress files, so this request finds no import file.
    ts::RunResult r = Get("act=get", adminCookie);
    EXPECT_TRUE(Contains(r.err, "[cgi.imex] WARN: can not open import file '" + root.ImexDir() +
                                    "import_progress.desc' (No such file or directory)\n"))
        << r.err;
    EXPECT_TRUE(Contains(r.err, "[cgi.imex] WARN: failed to get import progress info\n"));

    ts::WriteFile(root.ImexDir() + "import_progress.desc", Progress(0, 0, 0));
    // The export file's 10 bytes hold the action word, one part word and half of the next, so the
    // read fails in the part words.
    ts::WriteFile(root.ImexDir() + "export_progress.desc", Progress(0, 0, 0, 10));
    r = Get("act=get", adminCookie);
    EXPECT_TRUE(Contains(r.err, "[cgi.imex] WARN: fail to read imex log: exoprt part\n")) << r.err;
}

TEST_F(ImexTest, StatusPageCarriesTheCommonVariables)
{
    ts::RunResult r = Get("act=get", adminCookie);
    EXPECT_TRUE(Contains(r.out, "|title=System Import/Export Setting|user=admin|priv=admin|product=Veltrane "
                                "Enterprise Search|cgi=/cgi-bin/|page=/|lang=en|uilang=\n"))
        << r.out;
}

TEST_F(ImexTest, MissingTemplateGivesThePlainErrorPage)
{
    ts::RemoveTree(root.TmplDir() + "sys_imex_get.tmpl");
    ts::RunResult r = Get("act=get", adminCookie);
    // Without the template no page can be rendered, so the CGI exits 255 with the plain <pre>
    // text.
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_TRUE(Contains(r.out, "<pre> System error, failed to show page </pre>\n"));
    EXPECT_TRUE(Contains(r.err, "[cgi.imex] ERROR: tmpl init failed: " + root.TmplDir() + "sys_imex_get.tmpl\n"));
    EXPECT_TRUE(Contains(r.err, "[cgi.imex] ERROR: output get page failed\n"));
}
