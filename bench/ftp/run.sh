#!/usr/bin/env bash
# Loopback FTP throughput against curl on the same pyftpdlib server: a 256 MiB file down and up
# (best of five interleaved rounds) through the transfer worker as the window runs it (every status line
# handed to the GUI thread), and through the layer's calls alone; then the time to list a folder
# of 10,000 entries through the layer alone and into the window's server list, and the time to
# fill that list with 10,000 and 100,000 records, and one progress refresh of the queue pane
# holding 10,000 rows. The ratio lines
# are the worker's. Needs BUILD (the build folder) in the environment.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
BUILD="${BUILD:-build}"
case "$BUILD" in /*) ;; *) BUILD="$repo/$BUILD" ;; esac
bench="$BUILD/bin/bench_ftp"
thread="$BUILD/bin/bench_ftp_thread"
window="$BUILD/bin/bench_ftp_window"
fill="$BUILD/bin/bench_ftp_fill"
queue="$BUILD/bin/bench_queue_pane"
for b in "$bench" "$thread" "$window" "$fill" "$queue"; do [ -x "$b" ] || { echo "missing $b"; exit 1; }; done

work="$(mktemp -d /tmp/varnello-ftp-bench-XXXXXX)"
server_pid=""
cleanup() {
    if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/srv/many" "$work/local"
head -c $((256 << 20)) /dev/urandom > "$work/srv/big.bin"
cp "$work/srv/big.bin" "$work/local/up.bin"
(cd "$work/srv/many" && seq -f "entry-%05g.html" 1 10000 | xargs touch)

/usr/bin/python3 "$repo/tests/ftp/inet/ftpserver.py" --root "$work/srv" --user bench --password bench \
    > "$work/port" 2>"$work/server.log" &
server_pid=$!
for _ in $(seq 100); do grep -q '^PORT' "$work/port" 2>/dev/null && break; sleep 0.1; done
port="$(awk '/^PORT/ {print $2}' "$work/port")"
[ -n "$port" ] || { echo "the FTP server did not start"; cat "$work/server.log"; exit 1; }
host="127.0.0.1:$port"
url="ftp://bench:bench@127.0.0.1:$port"
size=$((256 << 20))

best() { sort -g | head -1; }

# Interleaved rounds, so that load from elsewhere on the machine hits every contender alike;
# the best round of each counts.
: > "$work/times"
for round in 1 2 3 4 5; do
    echo "curl_get $(curl -s -o "$work/local/curl.bin" -w '%{time_total}' "$url/big.bin")" >> "$work/times"
    echo "ours_get $("$bench" get "$host" bench bench /big.bin "$work/local/ours.bin" | awk '{print $1}')" >> "$work/times"
    echo "thread_get $("$thread" get "$host" bench bench /big.bin "$work/local/thread.bin" 2>/dev/null |
        awk '{print $1}')" >> "$work/times"
    echo "curl_put $(curl -s -T "$work/local/up.bin" -w '%{time_total}' "$url/curl-up.bin")" >> "$work/times"
    echo "ours_put $("$bench" put "$host" bench bench /ours-up.bin "$work/local/up.bin" | awk '{print $1}')" >> "$work/times"
    echo "thread_put $("$thread" put "$host" bench bench /thread-up.bin "$work/local/up.bin" 2>/dev/null |
        awk '{print $1}')" >> "$work/times"
done
cmp -s "$work/srv/big.bin" "$work/local/ours.bin" || { echo "download corrupted"; exit 1; }
cmp -s "$work/srv/big.bin" "$work/local/thread.bin" || { echo "worker download corrupted"; exit 1; }
cmp -s "$work/local/up.bin" "$work/srv/ours-up.bin" || { echo "upload corrupted"; exit 1; }
cmp -s "$work/local/up.bin" "$work/srv/thread-up.bin" || { echo "worker upload corrupted"; exit 1; }
best_of() { awk -v k="$1" '$1 == k && $2 != "" { print $2 }' "$work/times" | best; }
curl_get=$(best_of curl_get); ours_get=$(best_of ours_get); thread_get=$(best_of thread_get)
curl_put=$(best_of curl_put); ours_put=$(best_of ours_put); thread_put=$(best_of thread_put)
list_s=$(for i in 1 2 3; do "$bench" list "$host" bench bench /many | awk '{print $1}'; done | best)
entries=$("$bench" list "$host" bench bench /many | awk '{print $2}')
window_out=$("$window" "$host" bench bench /many)
window_s=$(echo "$window_out" | awk '{print $1}')
window_entries=$(echo "$window_out" | awk '{print $2}')
fill_out=$("$fill" 10000 100000 2>/dev/null)
fill_10k=$(echo "$fill_out" | awk '$1 == 10000 {print $2}')
fill_100k=$(echo "$fill_out" | awk '$1 == 100000 {print $2}')
notes=$("$bench" get "$host" bench bench /big.bin "$work/local/ours.bin" | awk '{print $3}')

# The same transfers over explicit TLS, against curl --ssl-reqd (see run-tls.sh).
tls_out=$(BUILD="$BUILD" bash "$here/run-tls.sh" 2>/dev/null) || { echo "the TLS benchmark failed"; exit 1; }

mbs() { awk -v s="$1" -v n="$size" 'BEGIN { printf "%.0f", n / s / 1e6 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b / a }'; }

printf '%-10s %14s %14s %12s\n' "256 MiB" "worker MB/s" "layer MB/s" "curl MB/s"
printf '%-10s %14s %14s %12s\n' "download" "$(mbs "$thread_get")" "$(mbs "$ours_get")" "$(mbs "$curl_get")"
printf '%-10s %14s %14s %12s\n' "upload" "$(mbs "$thread_put")" "$(mbs "$ours_put")" "$(mbs "$curl_put")"
echo "$tls_out" | grep -v '^ftps-'
echo "progress notifications (= status lines handed over) per 256 MiB download: $notes"
echo "listing $entries entries through FtpFindFirstFile/InternetFindNextFile (layer only): $(awk -v s="$list_s" 'BEGIN { printf "%.0f", s * 1000 }') ms"
echo "listing into the window's server list ($window_entries entries with \"..\"): $(awk -v s="$window_s" 'BEGIN { printf "%.0f", s * 1000 }') ms"
echo "filling the server list alone (synthetic records): 10,000 in $fill_10k ms, 100,000 in $fill_100k ms"
echo "ftp-layer-get-ratio $(ratio "$ours_get" "$curl_get")"
echo "ftp-layer-put-ratio $(ratio "$ours_put" "$curl_put")"
echo "ftp-get-ratio $(ratio "$thread_get" "$curl_get")"
echo "ftp-put-ratio $(ratio "$thread_put" "$curl_put")"
echo "ftp-list-10k-ms $(awk -v s="$window_s" 'BEGIN { printf "%.0f", s * 1000 }')"
echo "ftp-fill-100k-ms $fill_100k"
echo "queue-refresh-10k-ms $("$queue" 10000 2>/dev/null | awk '{print $3}')"
echo "$tls_out" | grep '^ftps-'
