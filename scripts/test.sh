#!/usr/bin/env bash
# Installs what is missing, builds the development preset (AddressSanitizer +
# UBSan) and runs the whole test suite. CTest installs the interop test's npm
# packages itself (a fixture).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh test
cmake --preset dev >/dev/null
cmake --build --preset dev
ctest --preset dev -j"$(nproc)"
