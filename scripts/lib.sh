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
BUILD_PACKAGES=(cmake g++ make libgtest-dev libpcre2-dev libmd-dev libcrypt-dev libtre-dev)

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
INSTALL_TARGETS=(imex_cgi sessmgr_cgi imex_tool muntctl_tool muntpasswd_tool)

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
# "System", so that an export has something to carry. Existing files are kept.
seed_settings() {
    local root=$1 fs=$'\x12'
    # System
    put_once "$root/system.debug.cfg" <<<"imex.cgi y"
    printf '1a\n# enter IP list here\n# ex: 192.168.1.*\n127.0.0.1' | put_once "$root/admin/iplist"
    put_once "$root/munthttp/cgi-bin/prefer.conf" <<'CONF'
Language (default)
DefIdxList (default)
ResultSortBy score
SortDirect down
NumOfResult 10
ShowRelTerm Yes
ShowHotSmilar Yes
ShowLastQueryNum 5
CONF
    # Account: the administrator's own search preferences.
    put_once "$root/muntserv/accmgr/profile/admin/prefer.conf" <<'CONF'
Language en
ResultSortBy date
SortDirect down
NumOfResult 20
ShowLastQueryNum 10
CONF
    # Index: the index-database list, the privilege directory's set-up and
    # one database's privilege file with its lock file.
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
    put_once "$root/muntserv/privmgr/setup.conf" <<<"UserDbDir ${root}/muntserv/accmgr/"
    printf 'docs%sCompany documents%sadmin\nmuntpriv%sadmin%s%s%s\n' "$fs" "$fs" "$fs" "$fs" "$fs" "$fs" |
        put_once "$root/muntserv/privmgr/docs.priv"
    put_once "$root/muntserv/privmgr/docs.lock" </dev/null
}

# lighttpd_conf ROOT PORT: prints a configuration that serves ROOT's static
# pages at "/" and its CGI programs under /cgi-bin/ on 127.0.0.1:PORT, with
# the server's logs in ROOT/munthttp/logs/.
lighttpd_conf() {
    local root=$1 port=$2
    case $root in
        *'"'* | *'\'*) echo "a server root path may not contain \" or \\: $root" >&2; return 1 ;;
    esac
    cat <<CONF
server.modules = ("mod_access", "mod_alias", "mod_redirect", "mod_cgi")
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
url.redirect = ("^/$" => "/cgi-bin/admin/sessmgr.cgi?act=getlogin")
url.redirect-code = 302
\$HTTP["url"] =~ "^/cgi-bin/" {
  alias.url = ("/cgi-bin/" => "$root/munthttp/cgi-bin/")
  # Programs run directly, each in its own directory, where they find
  # muntcgi.conf; nothing else in cgi-bin is ever sent.
  cgi.assign = (".cgi" => "")
  \$HTTP["url"] !~ "\\.cgi\$" {
    url.access-deny = ("")
  }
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
