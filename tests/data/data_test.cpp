// The installable data files of a server root: message tables, error numbers,
// privileges, configuration samples, the install rules and the page templates
// as the template engine renders them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/confparse.h"
#include "base/textproc.h"
#include "tests/support/testsupport.h"
#include "tmpl/tmpl.h"

namespace {

// The installable data in the source tree; TmplSrc names a file among the templates and message
// tables.
std::string DataDir() { return ts::SourceDir() + "data/"; }
std::string TmplSrc(const std::string &name) { return DataDir() + "tmpl/" + name; }

// The languages with a message table named msgtab_<lang>.txt; the login page links to each of
// them.
const char *const kLangs[] = {"en", "cht", "chs", "jp"};

// Every message name the programs ask for, with the printf conversions its
// callers fill.
const std::map<std::string, std::vector<char>> kMessages = {
    {"MSG_IPMGR_NOACCESS", {'s'}},   {"ERR_CGI_SESS_EXPIRE", {}},    {"ERR_CGI_NOPRIV", {}},
    {"ERR_CGI_PARAM", {'s'}},        {"ERR_IMEX_DOWNLOAD_FAIL", {}}, {"ERR_IMEX_IMPORT_FAIL", {}},
    {"ERR_IMEX_IMPORT_FORMAT", {}},  {"ERR_IMEX_EXOPRT_FAIL", {}},   {"ERR_SESSMGR_LOGIN", {}},
    {"MSG_SESSMGR_LOGOUT", {}},      {"ERR_SESSMGR_THROTTLED", {}},  {"ERR_CGI_CROSS_SITE", {}},
};

// The conversions of a printf format, in order ('*' widths count as 'd');
// "%%" is none. Returns false for a "%" that starts no valid conversion.
bool Conversions(const std::string &fmt, std::vector<char> &out)
{
    const std::string flags = "-+ #0'";
    const std::string convs = "diouxXeEfFgGaAcspn";
    for (size_t i = 0; i < fmt.size(); i++) {
        if (fmt[i] != '%')
            continue;
        // "%%" writes a percent sign and takes no argument, so it is skipped whole.
        if (++i < fmt.size() && fmt[i] == '%')
            continue;
        while (i < fmt.size() && flags.find(fmt[i]) != std::string::npos)
            i++;
        // Reads a width or precision. A '*' takes an int argument, so it counts as 'd', while
        // digits take none. For "%-5.*ld", the flag '-', width 5, '.', '*' and length 'l' give the
        // list {'d', 'd'}.
        auto number = [&] {
            if (i < fmt.size() && fmt[i] == '*') {
                out.push_back('d');
                i++;
            }
            while (i < fmt.size() && isdigit((unsigned char)fmt[i]))
                i++;
        };
        number();
        if (i < fmt.size() && fmt[i] == '.') {
            i++;
            number();
        }
        // Length modifiers change the argument's size but not its letter, so they are skipped.
        while (i < fmt.size() && std::string("hlLqjzt").find(fmt[i]) != std::string::npos)
            i++;
        // A '%' at the end of the text, or one not closed by a conversion letter, makes the format
        // invalid.
        if (i >= fmt.size() || convs.find(fmt[i]) == std::string::npos)
            return false;
        out.push_back(fmt[i]);
    }
    return true;
}

bool ValidUtf8(const std::string &s)
{
    for (size_t i = 0; i < s.size();) {
        unsigned char c = s[i++];
        // The lead byte sets how many continuation bytes follow: none below 0x80, one for
        // 110xxxxx, two for 1110xxxx and three for 11110xxx. Any other lead byte, such as a stray
        // 10xxxxxx, fails.
        int more = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
        if (more < 0)
            return false;
        // Each continuation byte must lie inside the text and have the form 10xxxxxx.
        for (; more > 0; more--, i++)
            if (i >= s.size() || ((unsigned char)s[i] & 0xC0) != 0x80)
                return false;
    }
    return true;
}

// The setting lines of a key-and-value file: key (as written) to value.
std::vector<std::pair<std::string, std::string>> SettingLines(const std::string &path)
{
    std::vector<std::pair<std::string, std::string>> lines;
    std::istringstream in(ts::ReadFile(path));
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        // The key runs up to the first blank or tab, and the value starts after the run of blanks.
        // A line with no blank is all key with an empty value, because find_first_not_of from npos
        // gives npos.
        size_t sep = line.find_first_of(" \t");
        size_t val = line.find_first_not_of(" \t", sep);
        lines.emplace_back(line.substr(0, sep), val == std::string::npos ? "" : line.substr(val));
    }
    return lines;
}

// Keys are compared upper-cased, so names that differ only in case count as duplicates.
std::string Upper(std::string s)
{
    for (char &c : s)
        c = (char)toupper((unsigned char)c);
    return s;
}

TEST(MessageTableFiles, EveryLanguageHasEveryMessageWithMatchingConversions)
{
    for (const char *lang : kLangs) {
        SCOPED_TRACE(lang);
        std::string path = TmplSrc(std::string("msgtab_") + lang + ".txt");
        // A file that is not UTF-8 fails before any message is looked up.
        ASSERT_TRUE(ValidUtf8(ts::ReadFile(path)));
        ConfParseScope table;
        ASSERT_EQ(ConfParseInitFile(&table, path.c_str()), 0);
        for (const auto &[name, expected] : kMessages) {
            SCOPED_TRACE(name);
            const char *text = nullptr;
            ASSERT_EQ(ConfParseFind(&table, name.c_str(), &text), 0);
            std::string fmt = text;
            ASSERT_FALSE(fmt.empty());
            // The last character must be neither a blank nor a tab.
            EXPECT_EQ(fmt.find_last_not_of(" \t"), fmt.size() - 1) << "trailing blanks would show";
            std::vector<char> got;
            EXPECT_TRUE(Conversions(fmt, got)) << fmt;
            EXPECT_EQ(got, expected) << fmt;
            // A message whose callers fill nothing must hold no '%' at all, not even "%%", which
            // Conversions lets through.
            if (expected.empty()) {
                EXPECT_EQ(fmt.find('%'), std::string::npos) << fmt;
            }
        }
    }
}

TEST(MessageTableFiles, NoNameIsWrittenTwice)
{
    // The first line of a name wins, so a second one would be dead text
    // that a translator could edit in vain.
    for (const char *name : {"msgtab_en.txt", "msgtab_cht.txt", "msgtab_chs.txt", "msgtab_jp.txt", "errcodetab.txt"}) {
        SCOPED_TRACE(name);
        std::set<std::string> seen;
        // Each upper-cased key may be inserted only once; a second insert returns false and the
        // key is reported.
        for (const auto &[key, value] : SettingLines(TmplSrc(name)))
            EXPECT_TRUE(seen.insert(Upper(key)).second) << key;
    }
}

TEST(ErrorCodeTableFile, EveryErrorNameHasItsOwnDecimalNumber)
{
    ConfParseScope table;
    ASSERT_EQ(ConfParseInitFile(&table, TmplSrc("errcodetab.txt").c_str()), 0);
    std::set<std::string> numbers;
    for (const auto &entry : kMessages) {
        const std::string &name = entry.first;
        SCOPED_TRACE(name);
        const char *value = nullptr;
        ASSERT_EQ(ConfParseFind(&table, name.c_str(), &value), 0);
        // The number must be non-empty, all digits, without a leading 0, and shared with no other
        // name.
        std::string number = value;
        ASSERT_FALSE(number.empty());
        EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << number;
        EXPECT_NE(number[0], '0');
        EXPECT_TRUE(numbers.insert(number).second) << "number used twice: " << number;
    }
}

TEST(ActPrivFile, AdminMayDoEverythingUserMayOnlyLook)
{
    ConfParseScope actpriv;
    ASSERT_EQ(ConfParseInitFile(&actpriv, (DataDir() + "admin/actpriv").c_str()), 0);
    struct Case {
        const char *action;
        bool admin;
        bool user;
    } cases[] = {
        {"imex_get", true, true},
        // A download holds every password hash: administrators only.
        {"imex_download", true, false},
        {"imex_export", true, false},
        {"imex_import", true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.action);
        const char *levels = nullptr;
        ASSERT_EQ(ConfParseFind(&actpriv, c.action, &levels), 0);
        // The levels form a list separated by blanks; TProcInCaseInList gives non-zero when the
        // level is found in it.
        EXPECT_EQ(TProcInCaseInList("admin", levels, " ") != 0, c.admin);
        EXPECT_EQ(TProcInCaseInList("user", levels, " ") != 0, c.user);
    }
}

TEST(SessionParamFile, IdleLimitIsHalfAnHour)
{
    ConfParseScope param;
    ASSERT_EQ(ConfParseInitFile(&param, (DataDir() + "muntserv/sessmgr/param.conf").c_str()), 0);
    const char *value = nullptr;
    ASSERT_EQ(ConfParseFind(&param, "MaxIdleSec", &value), 0);
    // The value is compared as text; 1800 seconds is the half hour in the test name.
    EXPECT_STREQ(value, "1800");
}

TEST(PreferenceFile, HoldsEveryKeyAPreferenceRecordIsReadFrom)
{
    // A key missing from the default file fails every read of preferences,
    // and a login then falls back to the built-in defaults.
    ConfParseScope pref;
    ASSERT_EQ(ConfParseInitFile(&pref, (DataDir() + "cgi-bin/prefer.conf").c_str()), 0);
    for (const char *key : {"Language", "DefIdxList", "ResultSortBy", "SortDirect", "NumOfResult", "OpenNewWindow",
                            "ShowRelTerm", "ShowIdxList", "ShowOption", "ShowHotSmilar", "ShowLastQueryNum"}) {
        const char *value = nullptr;
        EXPECT_EQ(ConfParseFind(&pref, key, &value), 0) << key;
    }
}

// ---- installation ------------------------------------------------------------

ts::RunResult InstallData(const std::string &prefix)
{
    // Runs cmake --install for the data component of the build tree into prefix, with PATH cut
    // down to the system directories.
    ts::RunOptions opt;
    opt.env = {{"PATH", "/usr/bin:/bin"}};
    return ts::Run({IMEX_CMAKE_COMMAND, "--install", ts::BinaryDir(), "--prefix", prefix, "--component", "data"},
                   opt);
}

// The markers "<unreadable>" and "<missing>" let an expectation tell a file that could not be
// parsed from an absent key, and both of them from a real value.
std::string ConfValue(const std::string &path, const char *key)
{
    ConfParseScope conf;
    if (ConfParseInitFile(&conf, path.c_str()) != 0)
        return "<unreadable>";
    const char *value = nullptr;
    return ConfParseFind(&conf, key, &value) == 0 ? value : "<missing>";
}

TEST(DataInstall, LaysOutAServerRootWithItsConfiguration)
{
    ts::TempDir dir("imexinstall");
    // Even without the trailing '/' on the prefix, the installed MUNTDir must end in one, as the
    // expectations below require.
    std::string root = dir.path() + "root";  // without the trailing '/'
    ts::RunResult r = InstallData(root);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;

    for (const char *file : {"admin/tmpl/default/sys_imex_get.tmpl", "admin/tmpl/default/muntcgi_err.tmpl",
                             "admin/tmpl/default/muntcgi_xml_err.tmpl", "admin/tmpl/default/muntcgi_json_err.tmpl",
                             "admin/tmpl/default/muntcgi_redir.tmpl", "admin/tmpl/default/sessmgr_login.tmpl",
                             "admin/tmpl/default/msgtab_en.txt", "admin/tmpl/default/msgtab_cht.txt",
                             "admin/tmpl/default/msgtab_chs.txt", "admin/tmpl/default/msgtab_jp.txt",
                             "admin/tmpl/default/errcodetab.txt", "admin/actpriv", "munthttp/htdocs/admin.css",
                             "munthttp/cgi-bin/muntcgi.conf", "muntserv/sessmgr/param.conf",
                             "munthttp/cgi-bin/prefer.conf"})
        EXPECT_TRUE(ts::Exists(root + "/" + file)) << file;
    for (const char *sub : {"admin/imex", "admin/tmp", "search/tmp", "search/tmpl/default", "muntserv/sessmgr/sessfile",
                            "muntserv/privmgr", "muntserv/accmgr/profile", "munthttp/logs", "debug"})
        EXPECT_TRUE(ts::Exists(root + "/" + sub)) << sub;

    std::string conf = root + "/munthttp/cgi-bin/muntcgi.conf";
    // OtherHttpServ must be absent from the installed file, so ConfValue reports it as missing.
    const std::map<std::string, std::string> expected = {
        {"MUNTDir", root + "/"},     {"CGIPrefix", "/cgi-bin/"},         {"PagePrefix", "/"},
        {"DefTmpl", "en"},           {"MUNTServ", "127.0.0.1:7788"},     {"PageDir", root + "/munthttp/htdocs/"},
        {"OtherHttpServ", "<missing>"},
    };
    for (const auto &[key, value] : expected)
        EXPECT_EQ(ConfValue(conf, key.c_str()), value) << key;
    // No '@' may be left anywhere in the installed configuration.
    EXPECT_EQ(ts::ReadFile(conf).find('@'), std::string::npos);
}

TEST(DataInstall, DirectoriesWithSecretsAreTheServerAccountsAlone)
{
    ts::TempDir dir("imexinstall");
    std::string root = dir.path() + "root/";
    // An existing directory is made private too.
    ts::MakeDirs(root + "debug");
    // The directory already exists with mode 0755, so the test sees the install change it rather
    // than create it private.
    chmod((root + "debug").c_str(), 0755);
    ASSERT_EQ(InstallData(root).exitCode, 0);
    for (const char *sub : {"admin/imex", "muntserv/sessmgr", "muntserv/sessmgr/sessfile", "munthttp/logs", "debug"}) {
        struct stat st;
        ASSERT_EQ(stat((root + sub).c_str(), &st), 0) << sub;
        // Only the permission bits are compared: read, write and search for the owner, and nothing
        // for group or others.
        EXPECT_EQ(st.st_mode & 0777, 0700u) << sub;
    }
}

TEST(DataInstall, SecondInstallKeepsWhatTheAdministratorChanged)
{
    ts::TempDir dir("imexinstall");
    std::string root = dir.path() + "root/";
    ASSERT_EQ(InstallData(root).exitCode, 0);

    const char *const edited[] = {"munthttp/cgi-bin/muntcgi.conf", "admin/actpriv", "muntserv/sessmgr/param.conf",
                                   "munthttp/cgi-bin/prefer.conf"};
    // Each configuration file is overwritten with a line naming it, which the second install must
    // leave alone.
    for (const char *file : edited)
        ts::WriteFile(root + file, std::string("# changed by the administrator: ") + file + "\n");
    std::string tmpl = root + "admin/tmpl/default/msgtab_en.txt";
    // The message table is a shipped template, so the second install must bring back the source
    // copy.
    ts::WriteFile(tmpl, "stale\n");

    ts::RunResult r = InstallData(root);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    for (const char *file : edited)
        EXPECT_EQ(ts::ReadFile(root + file), std::string("# changed by the administrator: ") + file + "\n");
    // Shipped files are the product's, not the administrator's: replaced.
    EXPECT_EQ(ts::ReadFile(tmpl), ts::ReadFile(TmplSrc("msgtab_en.txt")));
}

// ---- templates ---------------------------------------------------------------

struct Rendered {
    // Stays -1 when the template cannot be opened and TmplExec never runs.
    int rc = -1;
    std::string text;
};

// Renders a template as the programs do: the common variables first, then
// the page's own, in the order given.
// Every variable named in conditions also gets its condition: true when
// its value is not empty.
const char *const kConditionVars[] = {"sessmgr_info_msg"};

// The template is read from the source tree with '$' marking references. ifName is one more
// condition, set to ifText just before the variable of the same name is set. The output passes
// through a temporary file into text.
Rendered Render(const std::string &name, int type, const std::vector<std::pair<std::string, std::string>> &vars,
                const char *ifName = nullptr, const char *ifText = nullptr)
{
    Rendered r;
    TmplCtx ctx;
    if (TmplInitType(&ctx, TmplSrc(name).c_str(), '$', type) != 0)
        return r;
    for (const auto &[key, value] : vars) {
        if (ifName && key == ifName)
            TmplSetIf(&ctx, ifName, ifText);
        // A variable listed in kConditionVars takes its condition from its own value.
        for (const char *cond : kConditionVars)
            if (key == cond)
                TmplSetIf(&ctx, cond, value.c_str());
        TmplSetVar(&ctx, key.c_str(), value.c_str());
    }
    FILE *out = tmpfile();
    r.rc = TmplExec(&ctx, out);
    // The context is freed right after TmplExec; the output is read back only once the stream has
    // been flushed and rewound.
    TmplFree(&ctx);
    fflush(out);
    rewind(out);
    char buf[4096];
    // Reads the whole output back in blocks of 4096 bytes.
    for (size_t n; (n = fread(buf, 1, sizeof buf, out)) > 0;)
        r.text.append(buf, n);
    fclose(out);
    return r;
}

// The product name given to every page, which the page checker is told may appear untranslated.
const char kProduct[] = "Veltrane Enterprise Search";

// The eight variables every page gets; the error and login tests pass an empty user and privilege.
std::vector<std::pair<std::string, std::string>> Common(const char *title, const char *lang, const char *user = "alice",
                                                        const char *priv = "admin")
{
    return {{"muntcgi_product_name", kProduct}, {"muntcgi_act_title", title}, {"muntcgi_cgiprefix", "/cgi-bin/"},
            {"muntcgi_pageprefix", "/"},        {"muntcgi_lang", lang},       {"muntcgi_login_user", user},
            {"muntcgi_login_priv", priv},       {"muntcgi_uilang", lang}};
}

// Runs the page checker over a rendered HTML page; the values of the page's
// variables may appear untranslated.
std::vector<std::string> CheckPage(const std::string &html, std::vector<std::string> values)
{
    // The values follow the script's path as arguments, and the page goes to its standard input.
    // The output is split into lines, and any standard error output fails the test.
    std::vector<std::string> argv = {"/usr/bin/python3", ts::SourceDir() + "tests/data/pagecheck.py"};
    argv.insert(argv.end(), values.begin(), values.end());
    ts::RunOptions opt;
    opt.env = {{"PATH", "/usr/bin:/bin"}, {"LANG", "C.UTF-8"}};
    opt.input = html;
    ts::RunResult r = ts::Run(argv, opt);
    EXPECT_TRUE(r.err.empty()) << r.err;
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> Errors(const std::vector<std::string> &lines)
{
    // Keeps the lines that start with "ERROR: "; rfind from position 0 checks only the start.
    std::vector<std::string> errors;
    for (const auto &line : lines)
        if (line.rfind("ERROR: ", 0) == 0)
            errors.push_back(line);
    return errors;
}

// Matches a whole line, not a substring.
bool Has(const std::vector<std::string> &lines, const std::string &line)
{
    for (const auto &l : lines)
        if (l == line)
            return true;
    return false;
}

std::string Join(const std::vector<std::string> &lines)
{
    std::string s;
    for (const auto &l : lines)
        s += l + "\n";
    return s;
}

TEST(PageTemplates, EveryReferenceIsQuotedAndResolved)
{
    // A reference left unresolved is written with its "$"; one in an
    // unquoted attribute would let an escaped value still add attributes.
    struct Page {
        const char *name;
        std::vector<std::pair<std::string, std::string>> vars;
        const char *ifName;
    };
    auto common = Common("T", "en");
    // Appends a page's own variables after the common ones, which is the order Render sets them
    // in.
    auto with = [&](std::vector<std::pair<std::string, std::string>> own) {
        auto all = common;
        all.insert(all.end(), own.begin(), own.end());
        return all;
    };
    auto errVars = with({{"muntcgi_err_msg", "m"}, {"muntcgi_delay_sec", "4"}, {"muntcgi_redir_url", "/u"},
                         {"muntcgi_err_code", "1"}, {"muntcgi_detial_msg", "d"}});
    // ifName names the condition each page's test controls; the loop's values "x" and "" render
    // both of its branches.
    const Page pages[] = {
        {"sys_imex_get.tmpl", with({{"imex_import_status", "none"}, {"imex_export_status", "none"}}), nullptr},
        {"muntcgi_err.tmpl", errVars, "muntcgi_redir_url"},
        {"muntcgi_xml_err.tmpl", errVars, "muntcgi_redir_url"},
        {"muntcgi_json_err.tmpl", errVars, "muntcgi_redir_url"},
        {"muntcgi_redir.tmpl", with({{"muntcgi_msg_str", "m"}, {"muntcgi_delay_sec", "0"}, {"muntcgi_redir_url", "/u"}}),
         nullptr},
        {"sessmgr_login.tmpl", with({{"sessmgr_err_msg", "e"}, {"sessmgr_info_msg", "i"}, {"sessmgr_user", "u"}}),
         "sessmgr_err_msg"},
    };
    for (const Page &p : pages) {
        SCOPED_TRACE(p.name);
        std::string source = ts::ReadFile(TmplSrc(p.name));
        // Matches an attribute whose value begins directly with '$', such as " href=$url", where
        // the reference is not inside quotes.
        EXPECT_FALSE(std::regex_search(source, std::regex(R"(\s[A-Za-z-]+=\$)")));
        for (const char *cond : {"x", ""}) {
            Rendered r = Render(p.name, TMPL_TYPE_HTML, p.vars, p.ifName, cond);
            ASSERT_EQ(r.rc, 0);
            // No '$' may remain in the output of either branch.
            EXPECT_EQ(r.text.find('$'), std::string::npos) << r.text.substr(r.text.find('$'), 40);
        }
    }
}

TEST(PageTemplates, StatusPageOffersTheFormsAndLinksOfEveryAction)
{
    auto vars = Common("System Import/Export Setting", "jp");
    vars.push_back({"imex_import_status", "importing"});
    vars.push_back({"imex_export_status", "failed"});
    Rendered r = Render("sys_imex_get.tmpl", TMPL_TYPE_HTML, vars);
    ASSERT_EQ(r.rc, 0);
    // The status values are written into data attributes, in quotes.
    EXPECT_NE(r.text.find("data-import=\"importing\" data-export=\"failed\""), std::string::npos);

    // The product name, title and user come from variables, so they may appear untranslated.
    auto page = CheckPage(r.text, {kProduct, "System Import/Export Setting", "alice"});
    EXPECT_TRUE(Errors(page).empty()) << Join(Errors(page));
    const char *const expected[] = {
        "html data-lang=jp",
        "stylesheet /admin.css",
        "form post application/x-www-form-urlencoded /cgi-bin/admin/imex.cgi act=export chkExAcc:checkbox "
        "chkExIdx:checkbox chkExSys:checkbox",
        "form post multipart/form-data /cgi-bin/admin/imex.cgi act=import upFile:file chkImAcc:checkbox "
        "chkImIdx:checkbox chkImSys:checkbox",
        "link /cgi-bin/admin/imex.cgi?act=download&type=export",
        "link /cgi-bin/admin/imex.cgi?act=download&type=import",
        "link /cgi-bin/admin/imex.cgi?act=get",
        "link /cgi-bin/admin/sessmgr.cgi?act=logout",
    };
    for (const char *line : expected)
        EXPECT_TRUE(Has(page, line)) << line << "\n--- page:\n" << Join(page);
    // The stylesheet the page links to must exist in the source data.
    EXPECT_TRUE(ts::Exists(DataDir() + "htdocs/admin.css"));
}

TEST(PageTemplates, HtmlErrorPageLeadsOnOrBack)
{
    struct Case {
        const char *redirUrl;
        const char *refresh;  // expected meta refresh, or null for none
        const char *link;
    } cases[] = {
        {"/cgi-bin/admin/sessmgr.cgi?act=getlogin", "4;url=/cgi-bin/admin/sessmgr.cgi?act=getlogin",
         "link /cgi-bin/admin/sessmgr.cgi?act=getlogin"},
        {"", nullptr, "link /cgi-bin/admin/imex.cgi?act=get"},
    };
    const char *msg = "The request parameter \"act\" is missing or invalid.";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.redirUrl);
        auto vars = Common("Error", "cht", "", "");
        vars.insert(vars.end(), {{"muntcgi_err_msg", msg},
                                 {"muntcgi_delay_sec", "4"},
                                 {"muntcgi_redir_url", c.redirUrl},
                                 {"muntcgi_err_code", "1003"},
                                 {"muntcgi_detial_msg", "Fail to find action in conf"}});
        Rendered r = Render("muntcgi_err.tmpl", TMPL_TYPE_HTML, vars, "muntcgi_redir_url", c.redirUrl);
        ASSERT_EQ(r.rc, 0);
        auto page = CheckPage(r.text, {kProduct, "Error", msg, "Fail to find action in conf"});
        EXPECT_TRUE(Errors(page).empty()) << Join(Errors(page));
        EXPECT_TRUE(Has(page, "html data-lang=cht"));
        EXPECT_TRUE(Has(page, c.link)) << Join(page);
        bool refreshes = false;
        for (const auto &line : page)
            refreshes = refreshes || line.rfind("refresh ", 0) == 0;
        EXPECT_EQ(refreshes, c.refresh != nullptr);
        if (c.refresh) {
            EXPECT_TRUE(Has(page, std::string("refresh ") + c.refresh)) << Join(page);
        }
        EXPECT_NE(r.text.find("1003"), std::string::npos);
        // The quotes in the message must reach the HTML escaped.
        EXPECT_NE(r.text.find("&quot;act&quot;"), std::string::npos);
    }
}

TEST(PageTemplates, RedirectPageRefreshesAndLinks)
{
    auto vars = Common("Success", "chs");
    // With an empty message and a delay of 0, the page refreshes with 0 and still links to the
    // URL.
    vars.insert(vars.end(), {{"muntcgi_msg_str", ""}, {"muntcgi_delay_sec", "0"},
                             {"muntcgi_redir_url", "/cgi-bin/admin/imex.cgi?act=get"}});
    Rendered r = Render("muntcgi_redir.tmpl", TMPL_TYPE_HTML, vars);
    ASSERT_EQ(r.rc, 0);
    auto page = CheckPage(r.text, {kProduct, "Success"});
    EXPECT_TRUE(Errors(page).empty()) << Join(Errors(page));
    EXPECT_TRUE(Has(page, "refresh 0;url=/cgi-bin/admin/imex.cgi?act=get")) << Join(page);
    EXPECT_TRUE(Has(page, "link /cgi-bin/admin/imex.cgi?act=get")) << Join(page);
}

TEST(PageTemplates, LoginPagePostsCredentialsAndOffersEveryLanguage)
{
    for (const char *err : {"Incorrect user name or password.", ""}) {
        SCOPED_TRACE(err);
        auto vars = Common("Login", "en", "", "");
        // The user name holds a quote and angle brackets, which must appear escaped inside the
        // value attribute.
        vars.insert(vars.end(), {{"sessmgr_err_msg", err}, {"sessmgr_info_msg", ""}, {"sessmgr_user", "bob\"<x>"}});
        Rendered r = Render("sessmgr_login.tmpl", TMPL_TYPE_HTML, vars, "sessmgr_err_msg", err);
        ASSERT_EQ(r.rc, 0);
        auto page = CheckPage(r.text, {kProduct, "Login", "Incorrect user name or password."});
        EXPECT_TRUE(Errors(page).empty()) << Join(Errors(page));
        EXPECT_TRUE(Has(page, "form post application/x-www-form-urlencoded /cgi-bin/admin/sessmgr.cgi act=login "
                              "name:text password:password"))
            << Join(page);
        for (const char *lang : kLangs)
            EXPECT_TRUE(Has(page, std::string("link /cgi-bin/admin/sessmgr.cgi?act=getlogin&lang=") + lang)) << lang;
        EXPECT_NE(r.text.find("value=\"bob&quot;&lt;x&gt;\""), std::string::npos);
        // The alert element appears only when an error message is set.
        EXPECT_EQ(r.text.find("role=\"alert\"") != std::string::npos, *err != '\0');
    }
}

// Values with every character that the escaping of each type must handle.
const char kNastyMsg[] = "a<b>;\"c\" 'd' \\ / \ttab\nline";

// Fills the error page with kNastyMsg, code 1002 and a redirect that may be empty, and renders it
// with the given escaping type.
std::string RenderMachineError(const char *tmpl, int type, const char *redirUrl)
{
    auto vars = Common("Error", "en");
    vars.insert(vars.end(), {{"muntcgi_err_msg", kNastyMsg},
                             {"muntcgi_delay_sec", "4"},
                             {"muntcgi_redir_url", redirUrl},
                             {"muntcgi_err_code", "1002"},
                             {"muntcgi_detial_msg", "Fail to initialize conf file"}});
    Rendered r = Render(tmpl, type, vars, "muntcgi_redir_url", redirUrl);
    EXPECT_EQ(r.rc, 0);
    return r.text;
}

// Runs the code with python3 -c under a UTF-8 locale, with input on standard input.
ts::RunResult Python(const std::string &code, const std::string &input)
{
    ts::RunOptions opt;
    opt.env = {{"PATH", "/usr/bin:/bin"}, {"LANG", "C.UTF-8"}};
    opt.input = input;
    return ts::Run({"/usr/bin/python3", "-c", code}, opt);
}

TEST(PageTemplates, JsonErrorPageParsesAndKeepsTheValues)
{
    const char *code = R"(
import json, sys
e = json.loads(sys.stdin.buffer.read().decode('utf-8'))['error']
print(repr((e['code'], e['message'], e['detail'], e['redirect'], e['delay'])))
)";
    // An empty URL must become JSON null, which Python prints as None. Code and delay are JSON
    // numbers, so they print unquoted as 1002 and 4.
    struct Case {
        const char *url;
        const char *redirect;  // as Python prints it
    } cases[] = {{"/cgi-bin/admin/sessmgr.cgi?act=getlogin", "'/cgi-bin/admin/sessmgr.cgi?act=getlogin'"},
                 {"", "None"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        ts::RunResult r = Python(code, RenderMachineError("muntcgi_json_err.tmpl", TMPL_TYPE_JSON, c.url));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // Every special character of kNastyMsg must come back unchanged. The expected text is its
        // Python repr, in which the quote, backslash, tab and newline are escaped.
        EXPECT_EQ(r.out, std::string("(1002, 'a<b>;\"c\" \\'d\\' \\\\ / \\ttab\\nline', 'Fail to initialize conf file', ") +
                             c.redirect + ", 4)\n");
    }
}

TEST(PageTemplates, XmlErrorPageIsWellFormedAndKeepsTheValues)
{
    const char *code = R"(
import sys, xml.etree.ElementTree as ET
e = ET.fromstring(sys.stdin.buffer.read())
r = e.find('redirect')
print(repr((e.tag, e.findtext('code'), e.findtext('message'), e.findtext('detail'),
            None if r is None else (r.get('delay'), r.text))))
)";
    // In the XML, code and delay come back as text, '1002' and '4'. An empty URL leaves out the
    // redirect element, so the script prints None.
    struct Case {
        const char *url;
        const char *redirect;
    } cases[] = {{"/cgi-bin/admin/sessmgr.cgi?act=getlogin", "('4', '/cgi-bin/admin/sessmgr.cgi?act=getlogin')"},
                 {"", "None"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        std::string xml = RenderMachineError("muntcgi_xml_err.tmpl", TMPL_TYPE_XML, c.url);
        // The output must begin with the XML declaration, which rfind at position 0 checks.
        ASSERT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
        ts::RunResult r = Python(code, xml);
        ASSERT_EQ(r.exitCode, 0) << r.err << xml;
        EXPECT_EQ(r.out, std::string("('error', '1002', 'a<b>;\"c\" \\'d\\' \\\\ / \\ttab\\nline', "
                                     "'Fail to initialize conf file', ") +
                             c.redirect + ")\n");
    }
}

} // namespace
