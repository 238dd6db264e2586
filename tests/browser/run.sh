#!/usr/bin/env bash
# The browser test: lays out a throw-away server root from an installed build
# tree, serves it with lighttpd on a free loopback port and runs the page in
# Chromium. Usage: run.sh BUILD_DIR WORK_DIR (screenshots go to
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
rm -rf "$root" "$work/screenshots"
cmake --install "$build" --prefix "$root" >/dev/null
admin_pw=$(random_password)
user_pw=$(random_password)
add_user "$root" admin admin "$admin_pw"
add_user "$root" viewer user "$user_pw"
seed_settings "$root"

server_pid=
stop_server() {
    if [ -n "$server_pid" ]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
}
trap stop_server EXIT

# Another process may take the port between the probe and the bind: retry.
port=
for attempt in 1 2 3 4 5; do
    candidate=$((20000 + RANDOM % 20000))
    port_in_use "$candidate" && continue
    lighttpd_conf "$root" "$candidate" >"$work/lighttpd.conf"
    lighttpd -D -f "$work/lighttpd.conf" &
    server_pid=$!
    if wait_for_port "$candidate" "$server_pid"; then
        port=$candidate
        break
    fi
    stop_server
    server_pid=
done
if [ -z "$port" ]; then
    echo "lighttpd did not start; its log:" >&2
    cat "$root/munthttp/logs/lighttpd-error.log" >&2 || true
    exit 1
fi

status=0
IMEX_BASE_URL="http://127.0.0.1:$port" IMEX_ROOT="$root" IMEX_SHOT_DIR="$work/screenshots" \
IMEX_ADMIN_PASSWORD="$admin_pw" IMEX_USER_PASSWORD="$user_pw" \
    node --test --test-reporter=tap "$here/imex.test.mjs" || status=$?
if [ "$status" -ne 0 ]; then
    echo "--- web server and program messages" >&2
    cat "$root/munthttp/logs/"*.log >&2 || true
fi
echo "screenshots: $work/screenshots"
exit "$status"
