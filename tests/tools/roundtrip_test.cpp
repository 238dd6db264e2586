// The whole road through the real imex.cgi with the real tools: export,
// download, change, import the download, watch the status page, and find
// the settings restored and the pre-import backup offered.
#include "tests/tools/tools_fixture.h"

#include <chrono>
#include <ctime>
#include <thread>

#include "tools/imex/parts.h"
#include "tools/imex/setfile.h"

namespace {

// Runs the installed imex.cgi as a CGI with the fixture's session cookie, against framework
// fixtures written into the test root.
class RoundTripTest : public ToolsTest {
protected:
    void SetUp() override
    {
        ToolsTest::SetUp();
        ts::WriteFrameworkFixtures(root);
        // The built CGI is installed at its admin path below the root, and every request runs that
        // installed copy.
        cgi = root.Install(IMEX_CGI_PATH, "munthttp/cgi-bin/admin/imex.cgi");
    }

    ts::RunResult Get(const std::string &query) const
    {
        // Each GET carries the query string and the session cookie.
        ts::CgiRequest req;
        req.query = query;
        req.cookie = cookie;
        return root.RunCgi(cgi, req);
    }

    ts::RunResult PostImport(const std::string &content, const std::vector<std::string> &boxes) const
    {
        // The form mirrors the import page: act=import, each named checkbox set to "on", and the
        // upload in field upFile. The boundary in the content type must match the one used to
        // build the body.
        std::vector<ts::MultipartPart> form = {ts::MultipartPart("act", "import")};
        for (const std::string &b : boxes)
            form.emplace_back(b, "on");
        form.push_back(ts::MultipartPart::File("upFile", "settings.txt", content));
        ts::CgiRequest req;
        req.method = "POST";
        req.contentType = "multipart/form-data; boundary=----tools";
        req.body = ts::MultipartBody("----tools", form);
        req.cookie = cookie;
        return root.RunCgi(cgi, req);
    }

    std::string ImportState() const
    {
        std::string body = ts::SplitResponse(Get("act=get").out).body;
        // For example, with "GETPAGE|import=none|export=success|", at points to "|import=", at + 8
        // points to "none" and end to the next bar, giving "none". Without the marker, the whole
        // body is returned, so a failed comparison shows it.
        size_t at = body.find("|import="), end = body.find('|', at + 1);
        return at == std::string::npos ? body : body.substr(at + 8, end - at - 8);
    }

    std::string cgi;
};

// The local date as YYYYMMDD, eight characters, the form used in download names.
std::string Today()
{
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    char buf[16];
    strftime(buf, sizeof buf, "%Y%m%d", &tm);
    return buf;
}

// The attachment's name and bytes, with the date of the day it was sent.
struct Download {
    std::string name;
    std::string bytes;
    bool dated;
};

// dated is true when the name is the prefix, a date and ".txt", for a date read either before or
// after the request. This lets a request that crosses midnight still pass.
Download Fetch(const ts::RunResult &r, const std::string &before, const std::string &after, const std::string &prefix)
{
    ts::CgiResponse resp = ts::SplitResponse(r.out);
    Download d;
    size_t at = resp.headers.find("filename=\"");
    if (at != std::string::npos)
        d.name = resp.headers.substr(at + 10, resp.headers.find('"', at + 10) - at - 10);
    d.bytes = resp.body;
    d.dated = d.name == prefix + before + ".txt" || d.name == prefix + after + ".txt";
    return d;
}

// Maps each entry of the given part to its bytes, cut out of the text by offset and length. A file
// that does not parse gives an empty map, so lookups then return empty strings.
FileMap Held(const std::string &text, int part)
{
    SettingsFile f;
    f.text = text;
    std::string why;
    FileMap m;
    if (SettingsFileParse(&f, &why) == 0)
        for (const SettingsEntry &e : f.entries)
            if (e.part == part)
                m[e.path] = f.text.substr(e.offset, e.length);
    return m;
}

} // namespace

TEST_F(RoundTripTest, ExportDownloadChangeImportAndFindTheSettingsBack)
{
    ts::RunResult r = Get("act=export&chkExAcc=on&chkExIdx=on");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(ts::SplitResponse(r.out).body.find("REDIR|"), std::string::npos) << r.out;
    EXPECT_NE(Get("act=get").out.find("GETPAGE|import=none|export=success|"), std::string::npos);
    // The export must remove its scratch files, whose names start with import_backup.txt. followed
    // by a suffix.
    for (const std::string &name : ts::ListDir(root.ImexDir()))
        EXPECT_EQ(name.find("import_backup.txt."), std::string::npos) << "scratch file left: " << name;

    std::string before = Today();
    r = Get("act=download&type=export");
    Download exported = Fetch(r, before, Today(), "");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(exported.dated) << exported.name;
    EXPECT_EQ(exported.bytes, ts::ReadFile(root.ImexDir() + "export.txt"));
    // validate lists the parts the file holds, one per line.
    EXPECT_EQ(Imex({"validate", "-f", root.ImexDir() + "export.txt"}).out, "Account\nIndex\n");

    // One file per part is changed, including a system file that the import will not select.
    FileMap changed = {{"muntserv/accmgr/user.db", "changed account"},
                       {"muntserv/privmgr/news", "changed index"},
                       {"munthttp/cgi-bin/prefer.conf", "changed system"}};
    PutFiles(root, changed);

    r = PostImport(exported.bytes, {"chkImAcc", "chkImIdx"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(ts::SplitResponse(r.out).body.find("REDIR|"), std::string::npos) << r.out;
    std::string state = ImportState();
    EXPECT_TRUE(state == "importing" || state == "success") << state;
    // The import runs detached, so the page is polled every 50 ms for up to 20 seconds until it
    // reports success.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (state != "success" && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        state = ImportState();
    }
    ASSERT_EQ(state, "success");

    EXPECT_EQ(ReadBack(root, AccountFiles()), AccountFiles());
    EXPECT_EQ(ReadBack(root, IndexFiles()), IndexFiles());
    // System was not selected, so its file keeps the changed value.
    EXPECT_EQ(ts::ReadFile(root.Path("munthttp/cgi-bin/prefer.conf")), "changed system");

    before = Today();
    r = Get("act=download&type=import");
    Download backup = Fetch(r, before, Today(), "backup_");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(backup.dated) << backup.name;
    // The backup offered after the import holds the values from just before it, for all three
    // parts, not only the imported ones.
    EXPECT_EQ(Held(backup.bytes, SETTINGS_ACCOUNT)["muntserv/accmgr/user.db"], "changed account");
    EXPECT_EQ(Held(backup.bytes, SETTINGS_INDEX)["muntserv/privmgr/news"], "changed index");
    EXPECT_EQ(Held(backup.bytes, SETTINGS_SYSTEM)["munthttp/cgi-bin/prefer.conf"], "changed system");
}

TEST_F(RoundTripTest, ADamagedUploadIsRefusedByThePageAndChangesNothing)
{
    ASSERT_EQ(Get("act=export&chkExSys=on").exitCode, 0);
    std::string text = ts::ReadFile(root.ImexDir() + "export.txt");
    // Lowercasing the first letter of the first PageSize damages the upload. The page itself must
    // refuse it with a format error, leave the file unchanged and start no import.
    text[text.find("PageSize")] = 'p';
    PutFiles(root, {{"munthttp/cgi-bin/prefer.conf", "changed system"}});

    ts::RunResult r = PostImport(text, {"chkImSys"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.out.find("Import file format error"), std::string::npos) << r.out;
    EXPECT_EQ(ts::ReadFile(root.Path("munthttp/cgi-bin/prefer.conf")), "changed system");
    EXPECT_EQ(ImportState(), "none");
}
