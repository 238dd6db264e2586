# Shared by the set-up scripts: installs the Debian packages that are missing.
# Usage: ensure_packages pkg...
ensure_packages() {
    local missing=()
    local p
    for p in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$p")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=""
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null 2>&1 || { echo "need root to install: ${missing[*]}" >&2; return 1; }
        sudo="sudo"
    fi
    echo "installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
}

# The packages the build and the tests need.
# libtre-dev: the approximate matcher's benchmark compares against TRE.
BUILD_PACKAGES=(cmake g++ make libgtest-dev libpcre2-dev libmd-dev libcrypt-dev libtre-dev zlib1g-dev)

# The fuzz targets: Debian's default clang with its libFuzzer and sanitizer
# runtimes (libclang-rt-dev), and llvm for llvm-symbolizer (readable traces).
FUZZ_PACKAGES=(clang libclang-rt-dev llvm)

# bench/run: wrk drives the programs behind lighttpd (SERVE_PACKAGES);
# hyperfine is there to time a single command by hand alike.
BENCH_PACKAGES=(wrk hyperfine)

# The web server that the demo and the browser test run the programs under.
SERVE_PACKAGES=(lighttpd)
# The browser test: Debian's Chromium, and CJK fonts so that the Chinese and
# Japanese pages render as text, not boxes.
BROWSER_PACKAGES=(chromium fonts-noto-cjk)

# Node.js 20 or later and npm drive the browser test (playwright-core needs
# 20); Debian's own packages are tried when the machine has none.
ensure_node() {
    if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
        ensure_packages nodejs npm
    fi
    local major
    major=$(node -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0)
    if [ "$major" -lt 20 ]; then
        echo "the browser test needs Node.js 20 or later; this machine has $(node --version 2>/dev/null || echo none)" >&2
        return 1
    fi
}

# The programs that a server root installs; built alone, they spare the demo
# the test suites.
INSTALL_TARGETS=(imex_cgi sessmgr_cgi imex_tool muntctl_tool muntpasswd_tool accmgr_tool accmgr_ldap_tool
                 muntacct_tool)

# random_password: 16 letters and digits from the kernel's random source.
random_password() {
    local p
    p=$(head -c 64 /dev/urandom | base64 -w0 | tr -dc 'A-Za-z0-9')
    printf '%s\n' "${p:0:16}"
}

# has_user ROOT NAME: the login program's password file knows NAME.
has_user() {
    grep -q "^$2:" "$1/muntserv/sessmgr/passwd" 2>/dev/null
}

# add_user ROOT NAME LEVEL PASSWORD: creates or changes a login account.
add_user() {
    printf '%s\n' "$4" | "$1/bin/muntpasswd" "$1" "$2" "$3" >/dev/null
}

# put_once FILE: writes standard input to FILE unless FILE exists, so that a
# second run keeps what the user changed.
put_once() {
    if [ -e "$1" ]; then
        cat >/dev/null
        return 0
    fi
    mkdir -p "$(dirname "$1")"
    cat >"$1"
}

# seed_settings ROOT: what an install cannot lay down: the debug-log switch,
# the IP list, and a few settings in each of the parts "Account", "Index" and
# "System", so that an export has something to carry: the account manager's
# users (admin and the plain user joe), a few groups, and two index databases
# with their privilege files, written by bin/muntacct. Existing files are
# kept, so a second run changes nothing the user changed.
seed_settings() {
    local root=$1
    local priv=$root/muntserv/privmgr acct=("$root/bin/muntacct" "$root")
    # System
    put_once "$root/system.debug.cfg" <<<"imex.cgi y"
    printf '1a\n# enter IP list here\n# ex: 192.168.1.*\n127.0.0.1' | put_once "$root/admin/iplist"
    # Account: the administrator's own search preferences.
    put_once "$root/muntserv/accmgr/profile/admin/prefer.conf" <<'CONF'
Language en
ResultSortBy date
SortDirect down
NumOfResult 20
ShowLastQueryNum 10
CONF
    # Index: the index-database list and the privilege directory's set-up.
    put_once "$root/muntserv/indexdb.list" <<'LIST'
DBName docs
DBDescp Company documents
DBType DOC
Status Running
Owner admin
IndexRecCount 1200
LastIndexSizeKb 20480

DBName intranet
DBDescp Intranet pages
DBType WEB
Status Stop
Owner admin
LIST
    put_once "$priv/setup.conf" <<<"UserDbDir ${root}/muntserv/accmgr/"
    # Account: the account manager's users and the groups of the user
    # database (the directory of UserDbDir above).
    if [ ! -e "$root/muntserv/accmgr/users.conf" ]; then
        "${acct[@]}" user add admin admin --descp "The administrator" >/dev/null
        "${acct[@]}" user add joe user --descp "Joe, a plain user" >/dev/null
    fi
    if [ ! -e "$root/muntserv/accmgr/group.db" ]; then
        "${acct[@]}" group add staff admin >/dev/null
        "${acct[@]}" group add staff joe >/dev/null
        "${acct[@]}" group add managers admin >/dev/null
        "${acct[@]}" group add "Sales Team" joe >/dev/null
    fi
    # Index: who may search each database (privilege "muntpriv"): docs the
    # staff, intranet the managers but never the sales team.
    if [ ! -e "$priv/docs.priv" ]; then
        "${acct[@]}" priv set docs muntpriv --owner admin --descp "Company documents" \
            --allow-group staff >/dev/null
    fi
    if [ ! -e "$priv/intranet.priv" ]; then
        "${acct[@]}" priv set intranet muntpriv --owner admin --descp "Intranet pages" \
            --allow-group managers --deny-group "Sales Team" >/dev/null
    fi
}

# seed_sso ROOT on|off: switches single sign-on of ROOT's administration
# programs on or off ("SSO On" or "SSO Off" in admin/sso.conf). "on" also
# writes the one domain that single sign-on accepts
# (muntserv/accmgr_LDAP/domain.conf): the host's short name, which is the
# domain of a plain user name that the web server passes on. Turn it on only
# for a root that a web server serves with authentication (lighttpd_conf
# with a users file): the programs trust the user that the web server names.
seed_sso() {
    local root=$1 host
    case $2 in
        on)
            host=$(uname -n)
            mkdir -p "$root/muntserv/accmgr_LDAP" "$root/admin"
            printf '%s\n' "${host%%.*}" >"$root/muntserv/accmgr_LDAP/domain.conf"
            printf 'SSO On\n' >"$root/admin/sso.conf"
            ;;
        off)
            mkdir -p "$root/admin"
            printf 'SSO Off\n' >"$root/admin/sso.conf"
            ;;
        *) echo "seed_sso: on or off, not: $2" >&2; return 1 ;;
    esac
}

# has_web_user FILE NAME: the web server's users file FILE knows NAME.
has_web_user() {
    grep -q "^$2:" "$1" 2>/dev/null
}

# add_web_user FILE NAME PASSWORD: adds a line "NAME:PASSWORD" to the web
# server's users file FILE, which only its owner may read (lighttpd's "plain"
# authentication backend: the passwords are stored as they are).
add_web_user() {
    case $2$3 in
        *:* | *[[:space:]]* | '') echo "add_web_user: no blank or \":\" in a name or password" >&2; return 1 ;;
    esac
    (umask 077 && printf '%s:%s\n' "$2" "$3" >>"$1")
    chmod 600 "$1"
}

# lighttpd_conf ROOT PORT [USERS]: prints a configuration that serves ROOT's
# static pages at "/" and its CGI programs under /cgi-bin/ on 127.0.0.1:PORT,
# with the server's logs in ROOT/munthttp/logs/. With USERS (a users file of
# add_web_user) the web server itself authenticates every request under
# /cgi-bin/ (HTTP basic authentication) and passes the user to the programs
# as REMOTE_USER: the set-up for single sign-on (seed_sso ROOT on); "/" then
# leads straight to the import/export page instead of the login form.
lighttpd_conf() {
    local root=$1 port=$2 users=${3:-}
    case $root$users in
        *'"'* | *'\'*) echo "a server root or users file path may not contain \" or \\: $root $users" >&2; return 1 ;;
    esac
    local modules='"mod_access", "mod_alias", "mod_redirect", "mod_cgi"'
    local start=/cgi-bin/admin/sessmgr.cgi?act=getlogin
    local auth=
    if [ -n "$users" ]; then
        modules='"mod_access", "mod_alias", "mod_redirect", "mod_auth", "mod_authn_file", "mod_cgi"'
        start=/cgi-bin/admin/imex.cgi?act=get
        # The whole of /cgi-bin/, the same prefix as the alias and the CGI
        # handler: no spelling of a program's address escapes the password.
        auth='
  auth.require = ("" => (
    "method" => "basic",
    "realm" => "Veltrane Enterprise Search administration",
    "require" => "valid-user",
  ))'
    fi
    cat <<CONF
server.modules = ($modules)
server.bind = "127.0.0.1"
server.port = $port
server.document-root = "$root/munthttp/htdocs"
server.pid-file = "$root/munthttp/logs/lighttpd.pid"
server.errorlog = "$root/munthttp/logs/lighttpd-error.log"
# The programs' operator messages (their standard error).
server.breakagelog = "$root/munthttp/logs/cgi-stderr.log"
index-file.names = ("index.html")
mimetype.assign = (
  ".css" => "text/css; charset=utf-8",
  ".html" => "text/html; charset=utf-8",
  ".js" => "text/javascript; charset=utf-8",
  ".png" => "image/png",
  ".txt" => "text/plain; charset=utf-8",
)
url.redirect = ("^/\$" => "$start")
url.redirect-code = 302
CONF
    if [ -n "$users" ]; then
        cat <<CONF
auth.backend = "plain"
auth.backend.plain.userfile = "$users"
CONF
    fi
    cat <<CONF
\$HTTP["url"] =~ "^/cgi-bin/" {
  alias.url = ("/cgi-bin/" => "$root/munthttp/cgi-bin/")
  # Programs run directly, each in its own directory, where they find
  # muntcgi.conf; nothing else in cgi-bin is ever sent.
  cgi.assign = (".cgi" => "")
  \$HTTP["url"] !~ "\\.cgi\$" {
    url.access-deny = ("")
  }$auth
}
CONF
}

# port_in_use PORT: something answers on 127.0.0.1:PORT.
port_in_use() {
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# wait_for_port PORT PID: waits up to 10 seconds for the server of PID to
# answer on PORT; fails at once when that process has ended.
wait_for_port() {
    local i
    for i in $(seq 1 100); do
        port_in_use "$1" && return 0
        kill -0 "$2" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}
