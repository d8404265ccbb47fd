#!/usr/bin/env bash
# Installs the Debian 12 packages that a task needs, only those missing;
# silent when nothing is missing.
#   install-deps.sh [run] [test] [bench] [fuzz]
#     run    build and run the executable (scripts/run-server.sh)
#     test   run + GoogleTest/GoogleMock and Node.js for the interop test (CI)
#     bench  run + Google Benchmark
#     fuzz   run + clang 16 with libFuzzer (the fuzz preset)
#   no argument: run, test and bench.
set -euo pipefail

usage() {
  echo "usage: $0 [run] [test] [bench] [fuzz]" >&2
  exit 2
}

run=(
  build-essential cmake ninja-build ccache pkg-config git
  libcurl4-openssl-dev
  libboost1.81-dev
  nlohmann-json3-dev
  libspdlog-dev libfmt-dev
  libre2-dev libpcre2-dev
  libutf8proc-dev
  libssl-dev
  libtomlplusplus-dev
  libhowardhinnant-date-dev
  zlib1g-dev
  libjemalloc-dev
  ripgrep
)
test=(libgtest-dev libgmock-dev)
bench=(libbenchmark-dev)
# clang 16 is the first to compile the whole tree (parenthesised aggregate
# initialisation, lambdas that capture structured bindings); libFuzzer's
# runtime is only a recommendation of it, which apt skips here.
fuzz=(clang-16 libclang-rt-16-dev)

# Node runs the interop test against the official MCP SDK client, whose
# packages ask for Node 20 or newer (tests/interop/package.json). An existing
# Node that new (any source) is kept; apt's is installed only when it is new
# enough (Debian 12's is 18): without it the interop test is skipped.
node_major=20
node_ok() {
  command -v node >/dev/null 2>&1 &&
    (($(node -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0) >= node_major))
}
# nodejs, and npm unless that nodejs carries it; nothing when apt's is too old.
node_packages() {
  local candidate
  candidate=$(apt-cache policy nodejs 2>/dev/null | sed -n 's/^ *Candidate: //p')
  candidate=${candidate#*:}
  if [[ -z $candidate || $candidate == "(none)" ]] || ((${candidate%%.*} < node_major)); then
    echo "install-deps: apt offers no Node.js $node_major or newer (nodejs: ${candidate:-none});" \
         "the interop test is skipped until one is installed" >&2
    return
  fi
  echo nodejs
  command -v npm >/dev/null 2>&1 ||
    apt-cache show "nodejs=$candidate" 2>/dev/null | grep -q '^Provides:.*\bnpm\b' || echo npm
}

(($# == 0)) && set -- run test bench
want_node=0
packages=("${run[@]}")
for mode in "$@"; do
  case $mode in
    run) ;;
    test)
      packages+=("${test[@]}")
      want_node=1
      ;;
    bench) packages+=("${bench[@]}") ;;
    fuzz) packages+=("${fuzz[@]}") ;;
    *) usage ;;
  esac
done

missing=()
for pkg in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ $status == "install ok installed" ]] || missing+=("$pkg")
done

node_ok && want_node=0
((${#missing[@]} == 0 && want_node == 0)) && exit 0

if [[ $(id -u) -ne 0 ]]; then
  if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
    exec sudo -n "$0" "$@"
  fi
  ((want_node)) && missing+=($(node_packages))
  ((${#missing[@]} == 0)) && exit 0
  echo "install-deps: missing packages: ${missing[*]}" >&2
  echo "install-deps: run as root: sudo $0 $*   (or: sudo apt-get install ${missing[*]})" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
((want_node)) && missing+=($(node_packages))
((${#missing[@]} == 0)) && exit 0
echo "install-deps: installing ${missing[*]}" >&2
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
