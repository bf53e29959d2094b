#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang (build/fuzz) and runs
# each for FUZZ_SECONDS (default 30) on a copy of its committed corpus, so that
# new inputs never land in tests/fuzz/corpus. FUZZ_TARGETS limits the run to
# some targets (names as in tests/fuzz, without "_fuzz").
# Prints one line per target; exits non-zero when any target finds a crash,
# a leak, an out-of-memory or a time-out, and names its reproducer.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=$root/build/fuzz
seconds=${FUZZ_SECONDS:-30}
jobs=$(nproc)

if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ not found (scripts/setup.sh installs clang and libclang-rt-14-dev)"
  exit 1
fi
case $seconds in '' | *[!0-9]*) echo "fuzz: FUZZ_SECONDS must be a whole number"; exit 1 ;; esac

mkdir -p "$build"
echo "fuzz: building in build/fuzz (log: build/fuzz/build.log)"
if ! { CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja \
         -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
         -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVERSAO_FUZZ=ON -DVERSAO_TESTS=OFF &&
       cmake --build "$build" --target versao_fuzzers -j "$jobs"; } >"$build/build.log" 2>&1; then
  tail -n 30 "$build/build.log"
  echo "fuzz: the build failed (build/fuzz/build.log)"
  exit 1
fi

targets=${FUZZ_TARGETS:-$(cd tests/fuzz && ls -- *_fuzz.cpp | sed 's/_fuzz\.cpp$//')}
# Sanitizer reports must end the run (libFuzzer then keeps the input). A
# smaller quarantine than ASan's 256 MB keeps -rss_limit_mb about the code's
# own memory.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:quarantine_size_mb=64}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
failed=0
for name in $targets; do
  binary=$build/tests/fuzz/${name}_fuzz
  seeds=$root/tests/fuzz/corpus/$name
  run=$build/run/$name
  if [ ! -x "$binary" ] || [ ! -d "$seeds" ]; then
    echo "fuzz: $name: no such target or no corpus at tests/fuzz/corpus/$name"
    failed=1
    continue
  fi
  rm -rf "$run"
  mkdir -p "$run/artifacts"
  cp -r "$seeds" "$run/corpus"
  options=(-max_total_time="$seconds" -rss_limit_mb=512 -malloc_limit_mb=256 -timeout=10
           -print_final_stats=1 -artifact_prefix="$run/artifacts/")
  [ -f "$root/tests/fuzz/$name.dict" ] && options+=(-dict="$root/tests/fuzz/$name.dict")
  "$binary" "${options[@]}" "$run/corpus" >"$run/log" 2>&1
  status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$run/log" | tail -n 1)
  [ -n "$runs" ] || runs=$(grep -oE '^#[0-9]+' "$run/log" | tail -n 1 | tr -d '#')
  reproducer=$(find "$run/artifacts" -type f \( -name 'crash-*' -o -name 'leak-*' \
                 -o -name 'oom-*' -o -name 'timeout-*' \) | head -n 1)
  if [ "$status" -eq 0 ] && [ -z "$reproducer" ]; then
    echo "fuzz: $name: ${runs:-0} runs, no crash"
    continue
  fi
  failed=1
  what=$(grep -m 1 -E '^==[0-9]+==ERROR|^SUMMARY|fuzz invariant broken|runtime error|ERROR: libFuzzer' \
           "$run/log" | sed 's/^==[0-9]*==//')
  echo "fuzz: $name: FAILED after ${runs:-?} runs: ${what:-exit status $status}"
  echo "fuzz: $name: reproducer ${reproducer:-none} (log $run/log);" \
       "replay: $binary ${reproducer:-<file>}"
done
exit $failed
