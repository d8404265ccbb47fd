#!/usr/bin/env bash
# Installs what is missing, builds the development preset (AddressSanitizer +
# UBSan) and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset dev >/dev/null
cmake --build --preset dev
if [[ -f tests/interop/package.json ]] && command -v npm >/dev/null 2>&1; then
  (cd tests/interop && npm ci --no-audit --no-fund --silent)
fi
ctest --preset dev -j"$(nproc)"
