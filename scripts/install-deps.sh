#!/usr/bin/env bash
# Installs the Debian 12 packages that a task needs, only those missing;
# silent when nothing is missing.
#   install-deps.sh [run] [test] [bench] [fuzz]
#     run    build and run the executable (scripts/run-server.sh)
#     test   run + clang 16 with its sanitizer runtimes (the dev tree),
#            GoogleTest/GoogleMock, the mold linker, python3 (the tests re-read
#            written JSON and TOML with it), an npm client for the
#            interop test (CI), and curl with the Prometheus client parser
#            for the gateway's checks, h2load for its HTTP/2 ones, and ip for
#            the remote-caller tests' private network namespace, the
#            archivers the compressed-file tests make their archives with, and
#            the key and dump tools (ssh-keygen, openssl, gpg, xxd, hexdump,
#            uuencode, objcopy) the key tests make real keys and their encodings with,
#            and mkswap and mkfs.ext4 the image tests make swap areas and file
#            systems with
#     bench  run + Google Benchmark, wrk and h2load (bench/http_load.sh)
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
  nettle-dev
  libxxhash-dev
  libtomlplusplus-dev
  libhowardhinnant-date-dev
  zlib1g-dev
  libnghttp2-dev
  libjemalloc-dev
  libmount-dev
  libarchive-dev liblzma-dev
  ripgrep
)
# The dev tree compiles with clang: at -O0 with the sanitizers it takes under
# half of g++'s time for the same batch. Its reports name file and line
# through binutils' addr2line (the test presets say so), which spares the
# 140 MB of LLVM's own tools for a symbolizer.
test=(clang-16 libclang-rt-16-dev
  libgtest-dev libgmock-dev mold python3 curl python3-prometheus-client nghttp2-client iproute2
  time
  xz-utils zstd bzip2 lz4 ncompress squashfs-tools p7zip-full zip unzip openssh-client cpio
  genisoimage
  openssl gnupg xxd bsdextrautils sharutils binutils
  util-linux e2fsprogs)
bench=(libbenchmark-dev wrk nghttp2-client)
# clang 16 is the first to compile the whole tree (parenthesised aggregate
# initialisation, lambdas that capture structured bindings); libFuzzer's
# runtime is only a recommendation of it, which apt skips here.
fuzz=(clang-16 libclang-rt-16-dev)

# The interop test runs the official MCP SDK client under Node. Its fixture
# (tests/interop/packages.sh) takes the Node it needs from the npm registry's
# packaged builds when the machine's is older, so all the machine needs is
# an npm client: Debian's (with its Node 18) unless one is on the path.
want_npm() { ! command -v npm >/dev/null 2>&1; }

(($# == 0)) && set -- run test bench
packages=("${run[@]}")
for mode in "$@"; do
  case $mode in
    run) ;;
    test)
      packages+=("${test[@]}")
      want_npm && packages+=(npm)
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

((${#missing[@]} == 0)) && exit 0

if [[ $(id -u) -ne 0 ]]; then
  if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
    exec sudo -n "$0" "$@"
  fi
  echo "install-deps: missing packages: ${missing[*]}" >&2
  echo "install-deps: run as root: sudo $0 $*   (or: sudo apt-get install ${missing[*]})" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
echo "install-deps: installing ${missing[*]}" >&2
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
