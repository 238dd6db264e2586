#!/usr/bin/env bash
# imex.cgi act=get and the trivial C CGI behind lighttpd (mod_cgi), driven by
# wrk with 2 and 10 connections, alternately, a few rounds each; prints
# bench/run's rows: requests per second as a ratio to the trivial program.
# Runs under "cgi_bench with-root", which lays out the root
# (IMEX_BENCH_ROOT) and a live session (IMEX_BENCH_COOKIE).
# Usage: wrk_rows.sh [seconds per round] [rounds]   (defaults 3 3)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../scripts/lib.sh"
PATH=$PATH:/usr/sbin
secs=${1:-3}
rounds=${2:-3}
root=${IMEX_BENCH_ROOT:?run under cgi_bench with-root}
cookie=${IMEX_BENCH_COOKIE:?}
root=${root%/}

port=
for attempt in 1 2 3 4 5; do
    candidate=$((20000 + RANDOM % 20000))
    port_in_use "$candidate" && continue
    lighttpd_conf "$root" "$candidate" >"$root/munthttp/lighttpd.conf"
    lighttpd -D -f "$root/munthttp/lighttpd.conf" &
    pid=$!
    if wait_for_port "$candidate" "$pid"; then
        port=$candidate
        break
    fi
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
done
if [ -z "$port" ]; then
    echo "lighttpd did not start" >&2
    cat "$root/munthttp/logs/lighttpd-error.log" >&2 || true
    exit 1
fi
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true' EXIT

base=http://127.0.0.1:$port/cgi-bin/admin
# Both must answer with a page before they are timed.
for prog in imex.cgi trivial.cgi; do
    code=$(curl -s -o /dev/null -w '%{http_code}' -H "Cookie: $cookie" "$base/$prog?act=get" || true)
    if [ "$code" != 200 ]; then
        echo "$prog answered $code behind lighttpd" >&2
        exit 1
    fi
done

# rps PROGRAM CONNECTIONS: requests per second of one wrk round; fails on
# any error or non-2xx answer, which would make the figure meaningless.
rps() {
    local out threads=$(( $2 < 2 ? 1 : 2 ))
    out=$(wrk -t "$threads" -c "$2" -d "${secs}s" -H "Cookie: $cookie" "$base/$1?act=get")
    if grep -qE 'Non-2xx|Socket errors' <<<"$out"; then
        echo "wrk: errors for $1:" >&2
        echo "$out" >&2
        exit 1
    fi
    awk '/^Requests\/sec:/ {print $2}' <<<"$out"
}

median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

for conns in 2 10; do
    ours=() peer=()
    for i in $(seq 1 "$rounds"); do
        if [ $((i % 2)) -eq 1 ]; then
            ours+=("$(rps imex.cgi "$conns")")
            peer+=("$(rps trivial.cgi "$conns")")
        else
            peer+=("$(rps trivial.cgi "$conns")")
            ours+=("$(rps imex.cgi "$conns")")
        fi
    done
    o=$(printf '%s\n' "${ours[@]}" | median)
    p=$(printf '%s\n' "${peer[@]}" | median)
    echo "behind lighttpd, $conns connections: imex.cgi ${ours[*]} req/s, trivial.cgi ${peer[*]} req/s"
    printf 'row\timex.cgi act=get behind lighttpd, wrk %d connections (req/s)\t%.0f req/s\ttrivial C CGI %.0f req/s\t%.2f\t>= 0.8\n' \
        "$conns" "$o" "$p" "$(awk -v o="$o" -v p="$p" 'BEGIN {print o / p}')"
done
