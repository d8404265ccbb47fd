#!/usr/bin/env bash
# The gateway's resident memory under HTTP/2 clients that announce a zero
# window and open streams of tools/list (replies of some 130 KB that never
# leave), in waves: the peak while they are open, and what stays once they
# have closed. Everything is on 127.0.0.1 and bounded by the hold time.
#
#   bench/held_replies.sh [EXECUTABLE...]   default: the release build's
#
# QX_HELD_CONNECTIONS (400; several, space-separated, run one after
# another), QX_HELD_STREAMS (20 a connection), QX_HELD_SECONDS (15 open),
# QX_HELD_WAVES (3) and QX_HELD_SETTLE (8 s after each wave) set the load;
# the gateway runs with its default held-reply bound unless
# QUORVELANTRIX_HTTP_MAX_HELD_REPLY_BYTES is set. Needs curl and python3.
# Prints one line a wave: connections, streams, resets, RSS at start, the
# peak, after the wave, and the virtual size after it, in MB.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
(($# > 0)) || set -- "$root/build/release/src/mcp-server/quorvelantrix-mcp"
streams=${QX_HELD_STREAMS:-20}
seconds=${QX_HELD_SECONDS:-15}
waves=${QX_HELD_WAVES:-3}
settle=${QX_HELD_SETTLE:-8}
for tool in curl python3; do
  command -v "$tool" >/dev/null || { echo "held_replies: $tool is missing" >&2; exit 1; }
done
for exe in "$@"; do
  [[ -x $exe ]] || { echo "held_replies: no executable at $exe" >&2; exit 1; }
done

# shellcheck source=../tests/interop/gateway.sh
source "$root/tests/interop/gateway.sh"
trap gateway_finish EXIT

status_mb() { # FIELD: the gateway's /proc status field in MB
  awk -v f="$1:" '$1 == f { printf "%d", $2 / 1024 }' "/proc/$GATEWAY_PID/status"
}

for exe in "$@"; do
  for connections in ${QX_HELD_CONNECTIONS:-400}; do
    hard=$(ulimit -Hn)
    if [[ $hard != unlimited ]] && ((hard < connections + 512)); then
      echo "held_replies: $connections connections need 'ulimit -n $((connections + 512))'" >&2
      exit 1
    fi
    echo "== $exe: $connections connections x $streams streams, $seconds s a wave"
    # Every connection is let in and kept for the whole wave.
    QX_EXECUTABLE=$exe gateway_start QUORVELANTRIX_HTTP_WRITE_TIMEOUT_MS=$(((seconds + 30) * 1000)) \
      QUORVELANTRIX_HTTP_KEEP_ALIVE_MS=$(((seconds + 30) * 1000)) \
      QUORVELANTRIX_HTTP_MAX_CONNECTIONS=$((connections + 64)) || exit 1
    port=${GATEWAY_URL##*:}
    start=$(status_mb VmRSS)
    for ((wave = 1; wave <= waves; wave++)); do
      out=$(mktemp)
      python3 "$root/bench/h2_shut_windows.py" "$port" "$connections" "$streams" "$seconds" \
        >"$out" &
      load=$!
      peak=0
      while kill -0 "$load" 2>/dev/null; do
        rss=$(status_mb VmRSS)
        ((rss > peak)) && peak=$rss
        sleep 0.25
      done
      wait "$load"
      sleep "$settle"
      echo "wave $wave: $(cat "$out") rss_start=$start rss_peak=$peak" \
        "rss_after=$(status_mb VmRSS) vmsize_after=$(status_mb VmSize)"
      rm -f "$out"
    done
    gateway_stop
  done
done
