// The framework every administration program shares: start-up and
// configuration, the login gate, the action privilege check, response
// headers, error/message/redirect pages; the state and the control-program
// API are in muntcgi/core.h. Pages and header lines go to standard output,
// messages to standard error with the tag "[muntcgi]". Paths and texts are
// cut silently to their MUNTCGI_PATH_MAX-byte buffers.
#pragma once

#include <cstdio>

#include "base/confparse.h"
#include "base/extbuf.h"
#include "muntcgi/core.h"
#include "tmpl/tmpl.h"

// Flags of MUNTCGIInit.
enum {
    MUNTCGI_NO_LOGIN = 0x02,      // read the login cookie, check nothing
    MUNTCGI_SESS_OPTIONAL = 0x04, // a missing login is no error
    MUNTCGI_NO_TOUCH = 0x08,      // check the session without renewing it
    MUNTCGI_SEARCH_IPLIST = 0x10, // the search side's IP list
    MUNTCGI_NO_IPCHECK = 0x20,    // grant every client
    MUNTCGI_QUIET = 0x40,         // most failures write no page (see MUNTCGIInit)
};

// Header type codes of MUNTCGIPrintHeader.
enum {
    MUNTCGI_HDR_END = 0,
    MUNTCGI_HDR_HTML = 1,
    MUNTCGI_HDR_PRAGMA = 2,
    MUNTCGI_HDR_XML = 3,
    MUNTCGI_HDR_OCTET = 4,
    MUNTCGI_HDR_TEXT = 5,
    MUNTCGI_HDR_ZIP = 6,
    MUNTCGI_HDR_HTML_UTF8 = 7,
    MUNTCGI_HDR_XML_UTF8 = 8,
    MUNTCGI_HDR_JPEG = 9,
    MUNTCGI_HDR_JSON_UTF8 = 10,
};

// Output types of the error pages.
enum { MUNTCGI_OUT_HTML = 0, MUNTCGI_OUT_XML = 1, MUNTCGI_OUT_JSON = 2 };

// ---- start-up and configuration ----------------------------------------------
// path (MUNTCGI_PATH_MAX bytes) = the full path of the working directory's
// parent, then "cgi-bin/" unless that path already holds it, then fileName.
// 0, or -1 with a message (null argument, parent not resolvable).
int MUNTCGIGetConfPath(const char *fileName, char *path);
// Fills _sys from the framework configuration: "MUNTDir" and "PageDir" (made
// full directory paths; they must exist), "CGIPrefix", "PagePrefix",
// "DefTmpl" (the language), "MUNTServ", optional "OtherHttpServ" ("Yes", any
// case) and "AllowedOrigin"; then the six directories below muntDir (admin/
// and search/ must exist). 0, or -1 with a message (no file, a missing key, a
// text value too long for its field, which is refused rather than cut).
int MUNTCGILoadConf(const char *confPath);
// Starts a request: loads confPath unless _sys.muntDir is already set;
// behind another web server ("OtherHttpServ") points standard error at
// "munthttp/logs/stderr.log.MMDD"; reads the request (CGILibInit); takes the
// language of the "DEVUZUZI" cookie; loads tmplDir's "msgtab_<lang>.txt" and
// "errcodetab.txt" into _sys; checks the client address (MUNTCGICheckIp,
// "MSG_IPMGR_NOACCESS" page); reads the login cookie into _sys.login; runs
// MUNTCGILoginGate unless MUNTCGI_NO_LOGIN. 0, or -1 after messages and a
// page: MUNTCGI_QUIET drops the pages of the tables, the IP check and the
// required session, not the others.
int MUNTCGIInit(const char *confPath, int flags);
// out (MUNTCGI_PATH_MAX bytes) = the full path of the existing directory
// base, ending in the separator, then name. 0, or -1 with a message.
int MUNTCGIGenFullPath(const char *base, const char *name, char *out);
// lang (size bytes) receives the language field (before the first ":") of the
// "DEVUZUZI" cookie. 0 when it is "cht", "chs", "en" or "jp"; else -1 (lang
// may hold the refused text), with a message when the cookie or its ":" is
// missing (every request without the cookie); -1 silently for a null lang or
// a size below 1.
int MUNTCGIGetPreferLang(char *lang, int size);
// *fGrantAccess = 1 (granted) or 0 for addr: always 1 with
// MUNTCGI_NO_IPCHECK or for "127.0.0.1", else by adminDir's "iplist" (with
// MUNTCGI_SEARCH_IPLIST "iplist.search", first copied from "iplist" when
// missing). A missing or unreadable list is rewritten with the default list
// (see CGIIpMgrInit). 0, or -1 (null argument, the list not writable, an
// entry that cannot be matched) with a message.
int MUNTCGICheckIp(int *fGrantAccess, const char *addr, int flags);
// Ends a request: releases the request (CGILibFree) and the two tables of
// _sys. Always 0.
int MUNTCGIFree();

// ---- login gate ----------------------------------------------------------------
// Parses the "DOREZEZ" cookie "<key>!<name>!<A|U>...!<location>" into login:
// sessKey and name (cut to their fields), priv "admin" or "user", loc =
// muntDir + "muntserv/" + location. Nothing is verified here. sessKey, name
// and loc are emptied first (priv is not). 0; -1 silently without the cookie
// (or for a null login), -1 with a message for a malformed one (sessKey and
// name may already be filled).
int MUNTCGIGetLoginInfo(MUNTCGILogin *login);
// 0 when _sys.login has no name or its loc holds the name (exact case), else
// -1; no message.
int CheckLogInfo();
// 1 when _sys.login.sessKey names a live session of the session database
// (fTouch 1 renews its idle time): priv (privSize bytes) receives the
// session's level and, when the session's user differs from name ignoring
// case, name (nameSize bytes) receives it (with a WARN line). 0 otherwise,
// with a line on stderr (a WARN for an empty key, that is for every visitor
// without a login).
int CheckSess(char *name, int nameSize, char *priv, int privSize, int fTouch);
// The gate on _sys.login: a loc that does not hold the name gives -1 after a
// redirect page to "sessmgr.cgi?act=logout". Else the session must be live
// (renewed unless MUNTCGI_NO_TOUCH), or single sign-on must log the user in
// (when enabled); otherwise -1 after the "ERR_CGI_SESS_EXPIRE" page (none
// with MUNTCGI_QUIET). With MUNTCGI_SESS_OPTIONAL a visitor with no login
// name passes (0) after MUNTCGIClearLogin, and an expired claimed login gets
// the page whatever MUNTCGI_QUIET says, in the output type of the form's
// "type" (or "xml" = "1").
int MUNTCGILoginGate(int flags);
// Empties _sys.login and writes the header line "Set-Cookie: DOREZEZ=;
// Path=/; Expires=<two years ago>" (CR LF) to standard output, so it belongs
// before the other header lines. Always 0.
int MUNTCGIClearLogin();
// The client's address: the first entry of X-Forwarded-For when that is
// present and not empty, else REMOTE_ADDR, cut at 15 characters, in a static
// buffer that the next call overwrites. Any client can send X-Forwarded-For:
// for the record only, never for a decision.
const char *MUNTCGIGetClientAddr();
// REMOTE_ADDR (cut at 15 characters) when X-Forwarded-For is present, else
// ""; a static buffer that the next call overwrites.
const char *MUNTCGIGetProxyAddr();

// ---- single sign-on ---------------------------------------------------------------
struct CGIAccMgrUserInfo;
// 1 when single sign-on is to be tried: "SSO" of muntDir's "admin/sso.conf"
// is "On" (any case) and the login is not "root"; else 0 (a missing file or
// key is off; the parser then writes its lines on stderr).
int MUNTCGISSOEnabled();
// Logs a user in without the login form: mode 0 the account the web server
// authenticated (REMOTE_USER), mode 1 userName (set as _sys.login.name at
// once, even when the login then fails). Creates the session, adds the
// user's groups and databases to its file, fills _sys.login and writes the
// login's cookie header lines to standard output (CGIAccMgrGenLoginHeader).
// *fUser (may be null) becomes 1 for a plain user, 0 for an administrator.
// 0, or -1 with messages and nothing written to standard output.
int MUNTCGISSOLogin(int *fUser, int mode, const char *userName);
// Creates the session of the authenticated account (its domain must be
// the one in "muntserv/accmgr_LDAP/domain.conf", else the account look-up
// fails on an emptied name): type and dir as CGIAccMgrGetAccMgrInfo gives
// them; name (322 bytes) receives the SID "<user>:<admin|user>", key
// (keySize bytes) the session key, info the account record. The idle
// time-out is "MaxIdleSec" of the session manager's param.conf (600 below
// 1); expired sessions are removed first. 0, or -1 with messages.
int MUNTCGIGetWinAuthSessKey(int type, const char *dir, char *name, char *key, int keySize,
                             CGIAccMgrUserInfo *info);
// The same for the user named by name (322 bytes, also receiving the SID).
int MUNTCGIGetSessKey(int type, const char *dir, char *name, char *key, int keySize, CGIAccMgrUserInfo *info);
// Appends the lines "DUKUserGroupInfo", "ADUserGroupInfo" and
// "UserDBPrivInfo" (the user's groups, directory groups and permitted
// databases) to the session file of key. Directory groups are asked for
// only for an LDAP directory that adminDir's "ldapatt.conf" calls "AD" (or
// without that file). 0, or -1 with messages.
int MUNTCGIAppendSessionFile(int type, const char *dir, const CGIAccMgrUserInfo *info, const char *key);
// domain (256 bytes) and name (322 bytes) of the authenticated account:
// REMOTE_USER as "DOMAIN\user", "user@DOMAIN", or a local user of the host's
// short name. -1, both emptied, without REMOTE_USER, with an empty or too
// long one, or when the host's name is unknown; -1 for a null argument.
// Traces only, no message.
int GetProcessOwner(char *domain, char *name);
// 0 when domain equals (any case) the first line of muntDir's
// "muntserv/accmgr_LDAP/domain.conf", else -1 with a message (null domain,
// no file, another domain).
int CheckDomainName(const char *domain);

// ---- headers, common variables, pages --------------------------------------------
// Writes one header line to out: MUNTCGI_HDR_END the blank line that ends the
// header (on every call), MUNTCGI_HDR_PRAGMA "Pragma: no-cache" at most once
// per process, a content type at most once per process (the first asked for
// wins); other codes nothing.
void MUNTCGIPrintHeader(FILE *out, int type);
// Sets the common variables of every page: muntcgi_product_name,
// muntcgi_act_title (title, referenced, not copied), muntcgi_cgiprefix,
// muntcgi_pageprefix, muntcgi_lang, muntcgi_login_user, muntcgi_login_priv,
// muntcgi_uilang. 0 (a setter's failure is not reported), -1 with a message
// for a null ctx.
int MUNTCGIAddCommonTmplVar(TmplCtx *ctx, const char *title);
// The last-resort page: the header lines not yet written, the blank line, and
// a small HTML page with msg between <pre> tags, as it is (not escaped:
// callers pass fixed texts). 0, or -1 with a message for a null msg (nothing
// written).
int MUNTCGIPrintSysErr(FILE *out, const char *msg);
// The error page of tmplDir's "muntcgi_err.tmpl" (type MUNTCGI_OUT_XML:
// "muntcgi_xml_err.tmpl", MUNTCGI_OUT_JSON: "muntcgi_json_err.tmpl"; escaped
// for its type), header lines first, with msg, errCode, delay (seconds),
// redirUrl and detail (both may be null) and the common variables. When the
// template cannot be loaded or run, MUNTCGIPrintSysErr(msg) instead (after
// what was written). 0 once a page is written; -1 only for a null msg whose
// template fails.
int MUNTCGIPrintErrPage(FILE *out, int type, int delay, const char *detail, int errCode, const char *redirUrl,
                        const char *msg);
// The HTML error page of errName: its message formatted with the arguments
// from the message table (cut at MUNTCGI_MSG_MAX - 1 bytes), its number from
// the error-code table. A name missing from either table gives the plain
// page of MUNTCGIPrintSysErr with errName as its text. The page writer's
// result; -1 with a message and nothing written for a null errName.
int MUNTCGIPrintErr(FILE *out, int delay, const char *redirUrl, const char *detail, const char *errName, ...);
// The same in the output type MUNTCGI_OUT_* (any other: HTML).
int MUNTCGIPrintErrType(FILE *out, int type, int delay, const char *redirUrl, const char *detail,
                        const char *errName, ...);
// The redirect page of tmplDir's "muntcgi_redir.tmpl" to redirUrl after delay
// seconds: header lines, then extraHeader as it is (whole header lines ending
// in CR LF; may be null), the blank line and the page, with the message of
// msgName formatted with the arguments (null: no message). A null redirUrl,
// an unknown msgName or a template that fails gives the plain page of
// MUNTCGIPrintSysErr instead, with a message. 0 once a page is written.
int MUNTCGIPrintRedirPage(FILE *out, int delay, const char *redirUrl, const char *extraHeader,
                          const char *msgName, ...);
// *errCode = the number on errName's line of the error-code table
// (_sys.errTable). 0, or -1 with a message (null argument, no such line).
int MUNTCGIGetErrCode(const char *errName, int *errCode);

// ---- cross-site requests ---------------------------------------------------------
// 0 when the request may change state: it carries no Sec-Fetch-Site other
// than "same-origin" or "none", and no Origin other than the pages' own
// (AllowedOrigin, else the request's scheme and Host). Otherwise -1 after
// the "ERR_CGI_CROSS_SITE" page and a message. Requests without these
// headers (scripts, older browsers) pass.
int MUNTCGICheckOrigin();

// ---- action privileges ------------------------------------------------------------
// 0 when level (any case; null counts as "") is one of the blank-separated
// levels on privName's line of adminDir's "actpriv". Otherwise -1 after
// messages and the "ERR_CGI_NOPRIV" page pointing back to "sessmgr.cgi" (a
// null privName, no file or no line for the action refuse too).
int MUNTCGICheckActPriv(const char *privName, const char *level);
