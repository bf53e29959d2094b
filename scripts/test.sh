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
  rm -f build/linux/tests/fault-points.txt build/linux/tests/crash-points.txt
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
# rows come from parallel runs and sort by their step number.
for table in fault-points crash-points; do
  if [ -f "build/linux/tests/$table.txt" ]; then
    echo
    echo "=== $table (the application is never lost)"
    if [ "$table" = crash-points ]; then
      sort -n "build/linux/tests/$table.txt"
    else
      cat "build/linux/tests/$table.txt"
    fi
  fi
done

echo
echo "=== summary"
for line in "${results[@]}"; do echo "$line"; done
for name in native sanitize windows fuzz; do
  echo "--- $name:"
  grep -E "tests passed|tests failed|Total Test time|wine-gui:|wine-e2e:|wine-tool:|^fuzz:" "build/logs/$name.log" | tail -n 12
done
exit $failed
