// Response headers, the common template variables, and the pages that end a
// request: the plain error page, the error page by error name and the
// redirect page.
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "base/errmsg.h"
#include "base/textproc.h"
#include "muntcgi/muntcgi.h"
#include "tmpl/msgtbl.h"

namespace {

// Each of the two lines goes out at most once per response, whichever code
// path writes it first.
bool g_pragmaWritten = false;
// Never reset, so once any content type is out a later page's type is dropped: an error page in
// JSON after text/html was written keeps text/html.
bool g_contentTypeWritten = false;

const char *const kContentTypes[] = {
    nullptr,
    "Content-type: text/html\r\n",
    nullptr,
    "Content-type: text/xml\r\n",
    "Content-type: application/octet-stream\r\n",
    "Content-type: text/plain\r\n",
    "Content-type: application/zip\r\n",
    "Content-type: text/html; charset=UTF-8\r\n",
    "Content-type: text/xml; charset=UTF-8\r\n",
    "Content-type: image/jpeg\r\n",
    "Content-type: application/json; charset=UTF-8\r\n",
};

// Every page's muntcgi_product_name.
const char kProductName[] = "Veltrane Enterprise Search";

// What one output type of the error page needs: the template file under tmplDir, the content-type
// header code and the escaping type passed to TmplInitType.
struct ErrTemplate {
    const char *name;
    int contentType;
    int tmplType;
};

// Any output type but XML and JSON is the HTML page, escaped as HTML.
ErrTemplate ErrTemplateFor(int type)
{
    if (type == MUNTCGI_OUT_XML)
        return {"muntcgi_xml_err.tmpl", MUNTCGI_HDR_XML_UTF8, TMPL_TYPE_XML};
    if (type == MUNTCGI_OUT_JSON)
        return {"muntcgi_json_err.tmpl", MUNTCGI_HDR_JSON_UTF8, TMPL_TYPE_JSON};
    return {"muntcgi_err.tmpl", MUNTCGI_HDR_HTML_UTF8, TMPL_TYPE_HTML};
}

// Shared by MUNTCGIPrintErr and MUNTCGIPrintErrType: args is consumed once, by the message table.
// Both the message and the number must exist; a name missing from either table prints the plain
// page with errName itself as the text.
int VPrintErrType(FILE *out, int type, int delay, const char *redirUrl, const char *detail, const char *errName,
                  va_list args)
{
    if (!errName) {
        ErrMsg("[muntcgi] ERROR: errCode can't be NULL\n");
        return -1;
    }
    char msg[MUNTCGI_MSG_MAX];
    if (MsgTblGet(&_sys.msgTable, msg, sizeof msg, errName, args) != 0) {
        // Kept as is, "unknow": operators' log filters know this line.
        ErrMsg("[muntcgi] ERROR: unknow error code: %s\n", errName);
        return MUNTCGIPrintSysErr(out, errName);
    }
    int code = 0;
    if (MUNTCGIGetErrCode(errName, &code) != 0) {
        ErrMsg("[muntcgi] ERROR: cannot get error code: %s\n", errName);
        return MUNTCGIPrintSysErr(out, errName);
    }
    return MUNTCGIPrintErrPage(out, type, delay, detail, code, redirUrl, msg);
}

} // namespace

void MUNTCGIPrintHeader(FILE *out, int type)
{
    if (type == MUNTCGI_HDR_END) {
        fputs("\r\n", out);
    } else if (type == MUNTCGI_HDR_PRAGMA) {
        if (!g_pragmaWritten) {
            fputs("Pragma: no-cache\r\n", out);
            g_pragmaWritten = true;
        }
    } else if (type > 0 && type <= MUNTCGI_HDR_JSON_UTF8) {
        // Codes outside 1..MUNTCGI_HDR_JSON_UTF8 write nothing, and slot 2's null is never read
        // since MUNTCGI_HDR_PRAGMA is taken above.
        if (!g_contentTypeWritten) {
            fputs(kContentTypes[type], out);
            g_contentTypeWritten = true;
        }
    }
}

int MUNTCGIAddCommonTmplVar(TmplCtx *ctx, const char *title)
{
    if (!ctx) {
        ErrMsg("[muntcgi] ERROR: input data error for adding common tmplvar\n");
        return -1;
    }
    TmplSetVar(ctx, "muntcgi_product_name", kProductName);
    TmplSetVar(ctx, "muntcgi_act_title", title);
    TmplSetVar(ctx, "muntcgi_cgiprefix", _sys.cgiPrefix);
    TmplSetVar(ctx, "muntcgi_pageprefix", _sys.pagePrefix);
    TmplSetVar(ctx, "muntcgi_lang", _sys.lang);
    TmplSetVar(ctx, "muntcgi_login_user", _sys.login.name);
    TmplSetVar(ctx, "muntcgi_login_priv", _sys.login.priv);
    TmplSetVar(ctx, "muntcgi_uilang", _sys.uiLang);
    return 0;
}

int MUNTCGIPrintSysErr(FILE *out, const char *msg)
{
    if (!msg) {
        ErrMsg("[muntcgi] ERROR: errMsg can't be NULL\n");
        return -1;
    }
    // Each line already written by an earlier page is skipped by the once-per-process flags, so
    // this page can follow a failed template page; the blank line, though, is written every time.
    MUNTCGIPrintHeader(out, MUNTCGI_HDR_PRAGMA);
    MUNTCGIPrintHeader(out, MUNTCGI_HDR_HTML_UTF8);
    MUNTCGIPrintHeader(out, MUNTCGI_HDR_END);
    fputs("<html><head>\n", out);
    fputs("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\n", out);
    // Kept as is, the blanks before "!" and around the message: other programs
    // know the page by them.
    fputs("<title>System Error !</title>\n", out);
    fputs("</head><body>\n", out);
    fprintf(out, "<pre> %s </pre>\n", msg);
    fputs("</body></html>\n", out);
    return 0;
}

int MUNTCGIPrintErrPage(FILE *out, int type, int delay, const char *detail, int errCode, const char *redirUrl,
                        const char *msg)
{
    // An unknown type falls to the HTML template (see ErrTemplateFor).
    ErrTemplate tp = ErrTemplateFor(type);
    char path[MUNTCGI_PATH_MAX];
    // Any failure from here until TmplExec falls back to MUNTCGIPrintSysErr before a header line
    // has been written, so the plain page's header is the only one.
    if (MUNTCGIGenFullPath(_sys.tmplDir, tp.name, path) != 0) {
        // Kept as is, naming the HTML template for every output type:
        // operators' log filters know this line.
        ErrMsg("[muntcgi] ERROR: can't GenFullPath of '%s'\n", "muntcgi_err.tmpl");
        return MUNTCGIPrintSysErr(out, msg);
    }
    TmplScope ctx;
    // Kept as is, "faild" here and below: operators' log filters know these lines.
    if (TmplInitType(&ctx, path, '$', tp.tmplType) != 0) {
        ErrMsg("[muntcgi] ERROR: tmpl init faild: '%s'\n", path);
        return MUNTCGIPrintSysErr(out, msg);
    }
    ctx.ready = true;
    // The page title is "Error"; the redirect page uses "Success".
    MUNTCGIAddCommonTmplVar(&ctx, "Error");
    TmplSetVar(&ctx, "muntcgi_err_msg", msg);
    TmplSetInt(&ctx, "muntcgi_delay_sec", delay);
    TmplSetIf(&ctx, "muntcgi_redir_url", redirUrl);
    TmplSetVar(&ctx, "muntcgi_redir_url", redirUrl ? redirUrl : "");
    TmplSetInt(&ctx, "muntcgi_err_code", errCode);
    // Kept as is, "detial": the installed templates use this name.
    TmplSetVar(&ctx, "muntcgi_detial_msg", detail ? detail : "");
    MUNTCGIPrintHeader(out, MUNTCGI_HDR_PRAGMA);
    MUNTCGIPrintHeader(out, tp.contentType);
    MUNTCGIPrintHeader(out, MUNTCGI_HDR_END);
    // When execution fails the header has already ended and part of the page may be out; the plain
    // page follows it, its own header lines skipped except the blank line.
    if (TmplExec(&ctx, out) != 0) {
        TmplFree(&ctx);
        ctx.ready = false;
        ErrMsg("[muntcgi] ERROR: tmpl exec faild: '%s'\n", path);
        return MUNTCGIPrintSysErr(out, msg);
    }
    return 0;
}

int MUNTCGIPrintErr(FILE *out, int delay, const char *redirUrl, const char *detail, const char *errName, ...)
{
    va_list args;
    va_start(args, errName);
    // The HTML output type is fixed here; MUNTCGIPrintErrType takes it from the caller.
    int rc = VPrintErrType(out, MUNTCGI_OUT_HTML, delay, redirUrl, detail, errName, args);
    va_end(args);
    return rc;
}

int MUNTCGIPrintErrType(FILE *out, int type, int delay, const char *redirUrl, const char *detail,
                        const char *errName, ...)
{
    va_list args;
    va_start(args, errName);
    int rc = VPrintErrType(out, type, delay, redirUrl, detail, errName, args);
    va_end(args);
    return rc;
}

int MUNTCGIGetErrCode(const char *errName, int *errCode)
{
    const char *value = nullptr;
    // A null argument and a missing name share one message; errName is printed as "(null)" when
    // null.
    if (!errName || !errCode || ConfParseFind(&_sys.errTable, errName, &value) != 0) {
        ErrMsg("[muntcgi] ERROR: can't find errName: %s\n", errName ? errName : "(null)");
        return -1;
    }
    *errCode = atoi(value);
    return 0;
}

int MUNTCGIPrintRedirPage(FILE *out, int delay, const char *redirUrl, const char *extraHeader,
                          const char *msgName, ...)
{
    // Checked before the message table so a null URL never reaches the template's
    // muntcgi_redir_url.
    if (!redirUrl) {
        ErrMsg("[muntcgi] ERROR: redir url can't be NULL\n");
        return MUNTCGIPrintSysErr(out, "NULL url for redirection");
    }
    // Empty unless msgName is given, so the template's muntcgi_msg_str is "" for a bare redirect.
    char msg[MUNTCGI_MSG_MAX] = "";
    if (msgName) {
        va_list args;
        va_start(args, msgName);
        int rc = MsgTblGet(&_sys.msgTable, msg, sizeof msg, msgName, args);
        va_end(args);
        if (rc != 0) {
            // Kept as is, "unknow": operators' log filters know this line.
            ErrMsg("[muntcgi] ERROR: unknow error code: %s\n", msgName);
            // The message name itself becomes the text of the plain page.
            return MUNTCGIPrintSysErr(out, msgName);
        }
    }
    // Kept as is below, "peth", "inital" and "faild": operators know these
    // lines and pages.
    const char tmplName[] = "muntcgi_redir.tmpl";
    char path[MUNTCGI_PATH_MAX];
    // Until the header is written below, each failure leaves the whole response to
    // MUNTCGIPrintSysErr.
    if (MUNTCGIGenFullPath(_sys.tmplDir, tmplName, path) != 0) {
        ErrMsg("[muntcgi] ERROR: can't GenFullPath of '%s'\n", tmplName);
        return MUNTCGIPrintSysErr(out, "gen redir file peth failed");
    }
    TmplScope ctx;
    if (TmplInit(&ctx, path, '$') != 0) {
        ErrMsg("[muntcgi] ERROR: tmpl init faild: '%s'\n", path);
        return MUNTCGIPrintSysErr(out, "failed when inital redirection template");
    }
    ctx.ready = true;
    MUNTCGIPrintHeader(out, MUNTCGI_HDR_PRAGMA);
    MUNTCGIPrintHeader(out, MUNTCGI_HDR_HTML_UTF8);
    // Placed after the content type and before the blank line, so extraHeader must be whole header
    // lines, such as a Set-Cookie line ending in CR LF.
    if (extraHeader)
        fputs(extraHeader, out);
    MUNTCGIPrintHeader(out, MUNTCGI_HDR_END);
    MUNTCGIAddCommonTmplVar(&ctx, "Success");
    TmplSetVar(&ctx, "muntcgi_msg_str", msg);
    TmplSetInt(&ctx, "muntcgi_delay_sec", delay);
    TmplSetVar(&ctx, "muntcgi_redir_url", redirUrl);
    // As in MUNTCGIPrintErrPage, a failure here appends the plain page after the header and any
    // partial output.
    if (TmplExec(&ctx, out) != 0) {
        TmplFree(&ctx);
        ctx.ready = false;
        ErrMsg("[muntcgi] ERROR: tmpl exec faild: '%s'\n", path);
        return MUNTCGIPrintSysErr(out, "output redirection page failed");
    }
    return 0;
}
