/*
 * Writes plain fixtures into a server root and logs users in through real sessions. The templates
 * print each variable as name=value behind a page tag. The English and CHT message tables and the
 * error-code table cover the same ten names. The actpriv file lists each action with its levels.
 * The template directory must already exist, as ServerRoot creates it.
 */
#include "tests/support/fixtures.h"

#include <stdexcept>

#include "sesslib/sesslib.h"

namespace ts {

void WriteFrameworkFixtures(const ServerRoot &root)
{
    const std::string t = root.TmplDir();
    // Each template starts with its own tag (ERRPAGE, REDIR, GETPAGE) and separates fields with
    // '|', so a test can tell which page rendered and match one field; the redirect URL's
    // conditional markers enclose redir=yes and redir=no.
    WriteFile(t + "muntcgi_err.tmpl",
              "ERRPAGE|msg=$muntcgi_err_msg|code=$muntcgi_err_code|delay=$muntcgi_delay_sec"
              "|url=$muntcgi_redir_url|$if_muntcgi_redir_urlredir=yes$else_muntcgi_redir_urlredir=no"
              "$endif_muntcgi_redir_url|detail=$muntcgi_detial_msg|title=$muntcgi_act_title"
              "|user=$muntcgi_login_user|priv=$muntcgi_login_priv|lang=$muntcgi_lang|uilang=$muntcgi_uilang\n");
    WriteFile(t + "muntcgi_xml_err.tmpl",
              "<err><msg>$muntcgi_err_msg</msg><code>$muntcgi_err_code</code></err>\n");
    WriteFile(t + "muntcgi_json_err.tmpl", "{\"msg\":\"$muntcgi_err_msg\",\"code\":$muntcgi_err_code}\n");
    WriteFile(t + "muntcgi_redir.tmpl",
              "REDIR|msg=$muntcgi_msg_str|delay=$muntcgi_delay_sec|url=$muntcgi_redir_url"
              "|title=$muntcgi_act_title\n");
    WriteFile(t + "sys_imex_get.tmpl",
              "GETPAGE|import=$imex_import_status|export=$imex_export_status|title=$muntcgi_act_title"
              "|user=$muntcgi_login_user|priv=$muntcgi_login_priv|product=$muntcgi_product_name"
              "|cgi=$muntcgi_cgiprefix|page=$muntcgi_pageprefix|lang=$muntcgi_lang|uilang=$muntcgi_uilang\n");
    const char *names[][2] = {
        {"MSG_IPMGR_NOACCESS", "No access from %s"},
        {"ERR_CGI_SESS_EXPIRE", "Session expired"},
        {"ERR_CGI_NOPRIV", "No privilege"},
        {"ERR_CGI_PARAM", "Bad parameter: %s"},
        {"ERR_IMEX_DOWNLOAD_FAIL", "Download failed"},
        {"ERR_IMEX_IMPORT_FAIL", "Import failed"},
        {"ERR_IMEX_IMPORT_FORMAT", "Import file format error"},
        {"ERR_IMEX_EXOPRT_FAIL", "Export failed"},
        {"MSG_DONE", "Done with %s"},
        {"ERR_CGI_CROSS_SITE", "Cross-site request refused"},
    };
    std::string en, cht, codes;
    // Codes follow table order from 9001: MSG_IPMGR_NOACCESS gets 9001 and the tenth name,
    // ERR_CGI_CROSS_SITE, gets 9010.
    int code = 9001;
    for (auto &n : names) {
        en += std::string(n[0]) + " " + n[1] + "\n";
        // The CHT marker lets a test see which language's table was read.
        cht += std::string(n[0]) + " CHT " + n[1] + "\n";
        codes += std::string(n[0]) + " " + std::to_string(code++) + "\n";
    }
    WriteFile(t + "msgtab_en.txt", en);
    WriteFile(t + "msgtab_cht.txt", cht);
    WriteFile(t + "errcodetab.txt", codes);
    WriteFile(root.Path("admin/actpriv"), "imex_get admin user\nimex_download admin user\n"
                                          "imex_export admin\nimex_import admin\n");
}

std::string LoginCookie(const ServerRoot &root, const std::string &user, const std::string &level, int timeoutSec)
{
    char key[SESS_KEY_SIZE];
    // The session id is user:level, such as bob:admin; SessNew fills key, and a nonzero return
    // throws.
    std::string sid = user + ":" + level;
    if (SessNew(root.SessDir().c_str(), sid.c_str(), "127.0.0.1:0", timeoutSec, key, 0) != 0)
        throw std::runtime_error("SessNew failed");
    // Any level other than "admin" is written as U.
    return "DOREZEZ=" + std::string(key) + "!" + user + "!" + (level == "admin" ? "A" : "U") +
           "!accmgr/profile/" + user + "/";
}

std::string CookieKey(const std::string &cookie)
{
    // The key lies between the first '=' and the first '!': "DOREZEZ=k1!bob!A!..." gives "k1".
    size_t eq = cookie.find('='), bang = cookie.find('!');
    return cookie.substr(eq + 1, bang - eq - 1);
}

} // namespace ts
