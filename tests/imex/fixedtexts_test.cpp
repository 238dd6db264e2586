// Texts of the program that read like slips ("exoprt", traces that name
// another function, "backupFile" for the export) are the ones operators'
// log filters know: each row pins one, byte for byte, through imex.cgi, so
// that a well-meant fix fails here.
#include <cstdint>
#include <functional>

#include "tests/imex/imex_fixture.h"

namespace {

// A progress file of `keep` bytes: action 1, three part words, ten status words.
std::string Progress(size_t keep)
{
    // Fourteen little-endian 32-bit words make 56 bytes. keep cuts the file so that a read stops
    // inside a chosen field. For example, 20 bytes keep the action, the three part words and one
    // status word, so the import status read fails.
    std::string bytes;
    for (int32_t w : {1, 1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})
        for (int i = 0; i < 4; i++)
            bytes += (char)(((uint32_t)w >> (8 * i)) & 0xFF);
    return bytes.substr(0, keep);
}

// True when text holds line as a whole line of its own.
bool HasLine(const std::string &text, const std::string &line)
{
    // Matches only at the very start of text or right after a newline. The expected lines end in
    // \n, so each match covers a whole line.
    return text.compare(0, line.size(), line) == 0 || Contains(text, "\n" + line);
}

} // namespace

TEST_F(ImexTest, FixedTextsThatLookLikeSlipsAreWrittenAsTheyAre)
{
    const std::string D = root.ImexDir(), T = root.TmplDir();
    // get returns a callable instead of a result. Each row's request then runs only inside the
    // loop, after the per-row reset.
    auto get = [this](const std::string &query) { return [this, query] { return Get(query, adminCookie); }; };
    // An exportBytes of -1 leaves no export progress file, because the loop removes both progress
    // files before each run.
    auto progress = [this, get](size_t importBytes, long exportBytes) {
        return [this, get, importBytes, exportBytes] {
            ts::WriteFile(root.ImexDir() + "import_progress.desc", Progress(importBytes));
            if (exportBytes >= 0)
                ts::WriteFile(root.ImexDir() + "export_progress.desc", Progress((size_t)exportBytes));
            return get("act=get")();
        };
    };
    // Deletes one file or tree before running the request, so that a row can test that file's
    // absence.
    auto without = [get](const std::string &path, const std::string &query) {
        return [get, path, query] {
            ts::RemoveTree(path);
            return get(query)();
        };
    };
    // The page cannot be written: standard output is a full device.
    auto fullOutput = [this] {
        // 64 KiB of padding is more than stdio buffers. Writing the page to /dev/full therefore
        // fails while the template is being output, not only at exit.
        ts::WriteFile(root.TmplDir() + "sys_imex_get.tmpl", std::string(64 * 1024, 'x') + "$imex_import_status\n");
        std::string wrapper = root.AdminCgiDir() + "full.cgi";
        // The wrapper replaces itself with imex.cgi, with standard output sent to /dev/full.
        WriteScript("munthttp/cgi-bin/admin/full.cgi", "exec ./imex.cgi > /dev/full\n");
        ts::CgiRequest req;
        req.query = "act=get";
        req.cookie = adminCookie;
        return root.RunCgi(wrapper, req);
    };
    // kErr rows look for a whole line on standard error. kLog rows look for a trace text in the
    // debug log.
    enum Where { kErr, kLog };
    struct Case {
        const char *kept; // what a well-meant fix would change
        std::function<ts::RunResult()> run;
        Where where;
        std::string line; // a whole line of standard error, or a trace's text
    } cases[] = {
        {"imexlog", progress(20, -1), kErr, "[cgi.imex] WARN: fail to read imexlog: import status\n"},
        {"exoprt", progress(56, -1), kErr,
         "[cgi.imex] WARN: can not open exoprt file '" + D + "export_progress.desc' (No such file or directory)\n"},
        {"import for the export's file", progress(56, -1), kErr,
         "[cgi.imex] WARN: failed to get import progress info\n"},
        {"exoprt", progress(56, 2), kErr, "[cgi.imex] WARN: fail to read imex log: exoprt action\n"},
        {"exoprt, imexlog", progress(56, 20), kErr, "[cgi.imex] WARN: fail to read imexlog: exoprt status\n"},
        {"[OutExportPage] in the status page", get("act=get"), kLog,
         "[OutExportPage] tmplFile: " + T + "sys_imex_get.tmpl"},
        {"[OutExportPage] in the status page", get("act=get"), kLog, "[OutExportPage] return: SUCCESS"},
        {"[OutExportPage] in the status page", without(T + "sys_imex_get.tmpl", "act=get"), kLog,
         "[OutExportPage] ERROR: tmpl init failed: " + T + "sys_imex_get.tmpl"},
        {"[OutExportPage] and its own line end", fullOutput, kLog,
         "[OutExportPage] ERROR: exec tmpl failed: " + T + "sys_imex_get.tmpl\\n"},
        {"[ActExport] in the download", get("act=download&type=export"), kLog, "[ActExport] form->type: export"},
        {"[ActExport] in the download", get("act=download&type=export"), kLog, "[ActExport] return: SUCCESS"},
        {"backupFile for the export", get("act=download&type=export"), kLog,
         "[OutDownloadPage] backupFile: " + D + "export.txt"},
        {"[ActExport] in the download", get("act=download&type=zip"), kLog,
         "[ActExport] ERROR: unknown download type 'zip'"},
        {"download backup for the export", without(D + "export.txt", "act=download&type=export"), kErr,
         "[cgi.imex] ERROR: output download backup page failed\n"},
        {"[ActExport] in the download", without(D + "export.txt", "act=download&type=export"), kLog,
         "[ActExport] ERROR: output download backup page failed"},
        {"exportFile for the backup",
         [this] {
             // A one-byte upload through the import form. This row pins the trace that names the
             // backup path.
             return Post({ts::MultipartPart("act", "import"), ts::MultipartPart::File("upFile", "s.txt", "x")},
                         adminCookie);
         },
         kLog, "[ActImport] exportFile: " + D + "import_backup.txt"},
    };
    for (const Case &c : cases) {
        // Rewriting the framework fixtures brings back a template that an earlier row deleted. The
        // debug configuration turns on imex.cgi's trace log.
        ts::WriteFrameworkFixtures(root);
        ts::WriteFile(root.Path("system.debug.cfg"), "imex.cgi y\n");
        // Clearing debug/ leaves imex.cgi.log.0 holding this run's trace alone.
        ts::RemoveTree(root.Path("debug"));
        for (const char *f : {"import_progress.desc", "export_progress.desc"})
            ts::RemoveTree(D + f);
        // export.txt is the file the download rows serve. Rows that test its absence remove it
        // inside their own run.
        ts::WriteFile(D + "export.txt", "exported\n");
        ts::RunResult r = c.run();
        if (c.where == kErr) {
            EXPECT_TRUE(HasLine(r.err, c.line)) << c.kept << "\n" << c.line << "---\n" << r.err;
        } else {
            std::string log = ts::ReadFile(root.Path("debug/imex.cgi.log.0"));
            // Each trace line in the log has a tab before its text and ends in a newline.
            EXPECT_TRUE(Contains(log, "\t" + c.line + "\n")) << c.kept << "\n" << c.line << "\n---\n" << log;
        }
    }
}
