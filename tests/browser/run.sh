#!/usr/bin/env bash
# The browser test: lays out two throw-away server roots from an installed
# build tree, serves each with lighttpd on a free loopback port and runs the
# page in Chromium: one with the login form, one with single sign-on behind
# the web server's own password check. Usage: run.sh BUILD_DIR WORK_DIR (screenshots go to
# WORK_DIR/screenshots). Exits 77 (skipped) only when IMEX_SKIP_BROWSER_TEST=1.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
build=$(cd "$1" && pwd)
work=$2
. "$src/scripts/lib.sh"

if [ "${IMEX_SKIP_BROWSER_TEST:-}" = 1 ]; then
    echo "browser test skipped: IMEX_SKIP_BROWSER_TEST=1"
    exit 77
fi

missing=()
[ -x /usr/bin/chromium ] || missing+=("/usr/bin/chromium (Debian package chromium)")
command -v lighttpd >/dev/null 2>&1 || [ -x /usr/sbin/lighttpd ] || missing+=("lighttpd (Debian package lighttpd)")
command -v node >/dev/null 2>&1 || missing+=("node")
[ -d "$here/node_modules/playwright-core" ] || missing+=("tests/browser/node_modules (run: npm ci --prefix tests/browser)")
if [ ${#missing[@]} -gt 0 ]; then
    printf 'browser test cannot run, missing: %s\n' "${missing[@]}" >&2
    echo "scripts/test installs them; set IMEX_SKIP_BROWSER_TEST=1 to skip this test on purpose" >&2
    exit 1
fi
PATH=$PATH:/usr/sbin

mkdir -p "$work"
work=$(cd "$work" && pwd)
root=$work/root
sso_root=$work/root-sso
rm -rf "$root" "$sso_root" "$work/screenshots"

# The login-form root: single sign-on off, as a demo run without SSO=1.
cmake --install "$build" --prefix "$root" >/dev/null
admin_pw=$(random_password)
user_pw=$(random_password)
add_user "$root" admin admin "$admin_pw"
add_user "$root" viewer user "$user_pw"
seed_settings "$root"
seed_sso "$root" off

# The single sign-on root: only ever served with the web server's
# authentication; its users admin (an administrator) and joe (a plain user)
# are the account manager's of seed_settings.
cmake --install "$build" --prefix "$sso_root" >/dev/null
seed_settings "$sso_root"
web_users=$sso_root/munthttp/lighttpd.users
sso_admin_pw=$(random_password)
sso_user_pw=$(random_password)
add_web_user "$web_users" admin "$sso_admin_pw"
add_web_user "$web_users" joe "$sso_user_pw"
seed_sso "$sso_root" on

server_pids=()
stop_servers() {
    local pid
    for pid in "${server_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
}
trap stop_servers EXIT

# start_server ROOT [USERS]: serves ROOT (lighttpd_conf) on a free port and
# sets $port. Another process may take the port between the probe and the
# bind: retry.
start_server() {
    local root=$1 users=${2:-} attempt candidate pid
    port=
    for attempt in 1 2 3 4 5; do
        candidate=$((20000 + RANDOM % 20000))
        port_in_use "$candidate" && continue
        lighttpd_conf "$root" "$candidate" ${users:+"$users"} >"$root/munthttp/lighttpd.conf"
        lighttpd -D -f "$root/munthttp/lighttpd.conf" &
        pid=$!
        if wait_for_port "$candidate" "$pid"; then
            server_pids+=("$pid")
            port=$candidate
            return 0
        fi
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    echo "lighttpd did not start for $root; its log:" >&2
    cat "$root/munthttp/logs/lighttpd-error.log" >&2 || true
    return 1
}
start_server "$root"
base_port=$port
start_server "$sso_root" "$web_users"
sso_port=$port

status=0
IMEX_BASE_URL="http://127.0.0.1:$base_port" IMEX_ROOT="$root" IMEX_SHOT_DIR="$work/screenshots" \
IMEX_ADMIN_PASSWORD="$admin_pw" IMEX_USER_PASSWORD="$user_pw" \
IMEX_SSO_BASE_URL="http://127.0.0.1:$sso_port" IMEX_SSO_ROOT="$sso_root" \
IMEX_SSO_ADMIN_PASSWORD="$sso_admin_pw" IMEX_SSO_USER_PASSWORD="$sso_user_pw" \
    node --test --test-reporter=tap "$here/imex.test.mjs" || status=$?
if [ "$status" -ne 0 ]; then
    for r in "$root" "$sso_root"; do
        echo "--- web server and program messages of $r" >&2
        cat "$r/munthttp/logs/"*.log >&2 || true
    done
fi
echo "screenshots: $work/screenshots"
exit "$status"
