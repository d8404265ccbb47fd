#!/usr/bin/env bash
# What a build costs, from its .ninja_log: total CPU seconds (the sum of the
# build steps' times, each step being one single-threaded process), lines
# of code, CPU seconds per 1,000 lines, the tests' share and the ten slowest
# translation units. The last run of each step counts, so after a partial
# rebuild the figures still describe a whole build.
#
#   scripts/build-cost.sh [--clean] [BUILD_DIR]      (default: build/dev)
#
# --clean first rebuilds everything from nothing with ccache off, at
# -j${JOBS:-3}, and also reports the CPU time the compilers really used
# (user + system), which a loaded machine does not inflate as it does the
# steps' wall times.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

clean=0
if [[ ${1:-} == --clean ]]; then
  clean=1
  shift
fi
dir="${1:-$root/build/dev}"
[[ -f $dir/build.ninja ]] || { echo "build-cost: $dir is not a configured build folder" >&2; exit 2; }

slowest=$(mktemp)
timing=$(mktemp)
trap 'rm -f "$slowest" "$timing"' EXIT

measured=""
if ((clean)); then
  cmake --build "$dir" --target clean >/dev/null
  rm -f "$dir/.ninja_log"
  if ! CCACHE_DISABLE=1 /usr/bin/time -f '%U %S %e' -o "$timing" \
    cmake --build "$dir" -j"${JOBS:-3}" >"$slowest" 2>&1; then
    tail -n 40 "$slowest" >&2
    echo "build-cost: the build failed" >&2
    exit 1
  fi
  read -r user sys wall <"$timing"
  measured=$(awk -v u="$user" -v s="$sys" -v w="$wall" \
    'BEGIN { printf "%.0f (user %.0f + system %.0f) in %.0f s wall at -j'"${JOBS:-3}"'", u + s, u, s, w }')
fi

source_dir=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$dir/CMakeCache.txt")
lines_of() {
  local folder=$source_dir/$1
  [[ -d $folder ]] || { echo 0; return; }
  find "$folder" -name node_modules -prune -o \( -name '*.cpp' -o -name '*.hpp' \) -print0 |
    xargs -0r cat | wc -l
}
src_lines=$(lines_of src)
test_lines=$(lines_of tests)
bench_lines=$(lines_of bench)
lines=$((src_lines + test_lines + bench_lines))

# .ninja_log v5: start end mtime output hash (milliseconds).
awk -F '\t' -v lines="$lines" -v src="$src_lines" -v tests="$test_lines" -v bench="$bench_lines" \
    -v measured="$measured" -v slowest="$slowest" '
  /^#/ { next }
  { ms[$4] = $2 - $1 }
  END {
    for (out in ms) {
      s = ms[out] / 1000
      total += s
      if (out ~ /\.o$/) {
        compiles += s; units++
        print s "\t" out > slowest
      } else if (out !~ /\.a$/ && out ~ /(\/|^)[^.\/]+$/) {
        links += s
      }
      if (out ~ /^tests\//) test_s += s
    }
    printf "CPU seconds:            %.0f (compiling %d translation units %.0f, linking %.0f)\n", \
      total, units, compiles, links
    if (measured != "") printf "CPU seconds, measured:  %s\n", measured
    printf "lines of code:          %d (src %d, tests %d, bench %d)\n", lines, src, tests, bench
    printf "CPU-seconds per 1,000 lines: %.1f\n", total / lines * 1000
    if (measured != "") printf "  measured:             %.1f\n", (measured + 0) / lines * 1000
    printf "tests share:            %.0f%%\n", (total > 0 ? test_s / total * 100 : 0)
    printf "ten slowest translation units (seconds):\n"
  }' "$dir/.ninja_log"
sort -rn "$slowest" | head -n 10 | awk -F '\t' '{ printf "  %6.1f  %s\n", $1, $2 }'
