#!/usr/bin/env bash
# scripts/skip-reasons.sh on the log of a real CTest run in which a fixture
# skips, two entries that need it skip with the same consequence and an
# entry listed later skips at once, ending first: the fixture's cause comes
# first, its consequence once right after it, then the other reason.
set -uo pipefail
script="$(cd "$(dirname "$0")/../.." && pwd)/scripts/skip-reasons.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(skips NONE)
enable_testing()
add_test(NAME setup COMMAND sh -c "sleep 1; echo 'interop: skipped: the cause'; exit 77")
add_test(NAME first COMMAND sh -c "echo 'interop: skipped: Its consequence'; exit 77")
add_test(NAME second COMMAND sh -c "echo 'interop: skipped: Its consequence'; exit 77")
add_test(NAME passes COMMAND sh -c "echo 'not a reason'")
add_test(NAME other COMMAND sh -c "echo 'interop: skipped: another reason'; exit 77")
set_tests_properties(setup PROPERTIES FIXTURES_SETUP fixture SKIP_RETURN_CODE 77)
set_tests_properties(first second PROPERTIES FIXTURES_REQUIRED fixture SKIP_RETURN_CODE 77)
set_tests_properties(other PROPERTIES SKIP_RETURN_CODE 77)
CMAKE
if ! cmake -S "$work" -B "$work/build" >"$work/configure.log" 2>&1; then
  echo "FAIL: the scratch project did not configure:" >&2
  cat "$work/configure.log" >&2
  exit 1
fi
ctest --test-dir "$work/build" -j4 >/dev/null 2>&1
got=$("$script" "$work/build/Testing/Temporary/LastTest.log")
want=$'interop: skipped: the cause\ninterop: skipped: Its consequence\ninterop: skipped: another reason'
if [[ $got != "$want" ]]; then
  printf 'FAIL: got\n%s\nwant\n%s\n' "$got" "$want" >&2
  exit 1
fi
echo "skip-reasons.sh: each cause before its consequences, each said once"
