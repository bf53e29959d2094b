#!/usr/bin/env bash
# Builds both targets and runs every lane: native tests, the same tests under
# AddressSanitizer and UBSan, and the Windows build's tests under Wine.
# Exits non-zero when any lane fails; ends with each lane's closing lines.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh || exit 1
mkdir -p build/logs
jobs=$(nproc)
results=()
failed=0

lane() {  # lane NAME COMMAND...
  local name=$1; shift
  echo "=== lane $name"
  if "$@" >"build/logs/$name.log" 2>&1; then results+=("$name: passed")
  else results+=("$name: FAILED (build/logs/$name.log)"); failed=1; fi
  tail -n 25 "build/logs/$name.log"
}

native() {
  rm -f build/linux/tests/fault-points.txt build/linux/tests/crash-points.txt \
    build/linux/tests/power-cut.txt
  cmake --preset linux >/dev/null && cmake --build --preset linux -j "$jobs" &&
    ctest --test-dir build/linux --output-on-failure -j "$jobs"
}
sanitize() {
  cmake --preset sanitize >/dev/null && cmake --build --preset sanitize -j "$jobs" &&
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
      ctest --test-dir build/sanitize --output-on-failure -j "$jobs"
}
windows() {
  cmake --preset windows >/dev/null && cmake --build --preset windows -j "$jobs" &&
    bash tests/wine/run_lane.sh
}

lane native native
lane sanitize sanitize
lane windows windows
lane fuzz bash scripts/fuzz.sh

# The fault table is written by one test in conversation order; the crash
# rows come from parallel runs and sort by their step number; the power-cut
# table is one test's, in time order. The Windows lane writes its own crash
# table, Versao.exe killed under Wine.
print_table() {  # FILE TITLE SORT(yes|no)
  [ -f "$1" ] || return 0
  echo
  echo "=== $2"
  if [ "$3" = yes ]; then sort -n "$1"; else cat "$1"; fi
}
print_table build/linux/tests/fault-points.txt "fault-points (the application is never lost)" no
print_table build/linux/tests/crash-points.txt "crash-points (the application is never lost)" yes
print_table build/linux/tests/power-cut.txt "power-cut (frozen images of an ext4 disk through an update)" no
print_table build/windows/crash-points.txt "crash-points, Versao.exe under Wine" no

echo
echo "=== summary"
for line in "${results[@]}"; do echo "$line"; done
for name in native sanitize windows fuzz; do
  echo "--- $name:"
  grep -E "tests passed|tests failed|Total Test time|wine-gui:|wine-e2e:|wine-tool:|wine-field:|^fuzz:" "build/logs/$name.log" | tail -n 60
done
# A test that this machine cannot run (no loop devices, say) is skipped, not
# passed: each skip is listed with the reason it gave.
for name in linux sanitize; do
  log=build/$name/Testing/Temporary/LastTest.log
  [ -f "$log" ] || continue
  grep -A1 ": Skipped$" "$log" | grep -v -E ": Skipped$|^--$" | sed "s/^/--- $name, skipped: /" | sort -u
done

# A failed test's own words, last, where a CI log cut to its tail still
# shows them.
for name in native sanitize; do
  grep -qE "[1-9][0-9]* tests failed" "build/logs/$name.log" 2>/dev/null || continue
  echo "--- $name, what the failed tests said:"
  grep -E -A10 ": Failure$|^\[  FAILED  \]" "build/logs/$name.log" | grep -v "^\[       OK \]" | head -n 80
done
exit $failed
