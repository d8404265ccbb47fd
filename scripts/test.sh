#!/usr/bin/env bash
# Installs what is missing, builds a test preset and runs its tests:
#   scripts/test.sh         the whole suite under AddressSanitizer + UBSan (dev)
#   scripts/test.sh tsan    the concurrency tests under ThreadSanitizer
# CTest installs the interop test's npm packages itself (a fixture).
set -euo pipefail
cd "$(dirname "$0")/.."

# A new machine sets no locale, so the suite runs with none on every machine:
# a test that leans on the developer's or CI's locale fails here as it would
# there, and a test that means a locale sets it itself.
unset LANG LANGUAGE $(compgen -e | grep '^LC_' || true)

preset="${1:-dev}"
case $preset in
  dev | tsan) ;;
  *)
    echo "usage: $0 [dev|tsan]" >&2
    exit 2
    ;;
esac

scripts/install-deps.sh test
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
status=0
ctest --preset "$preset" -j"$(nproc)" || status=$?
# CTest shows nobody a skipped entry's output, only "***Skipped": say why here.
scripts/skip-reasons.sh "build/$preset/Testing/Temporary/LastTest.log" || true
exit "$status"
