#!/usr/bin/env bash
# Plants the faults of scripts/mutants.list one at a time in a scratch copy
# of this tree, builds the test binary that should catch each, runs it, and
# says which faults no test caught. A developer's tool, not a CI gate: on two
# cores it takes a few minutes per fault (one build folder serves them all).
#
# Usage: scripts/mutants.sh [-l LIST] [PATTERN]
#   -l LIST   the faults to plant (default scripts/mutants.list)
#   PATTERN   only the faults whose name holds it
# The scratch copy and its build live in build/mutants (VERSAO_MUTANTS_DIR),
# kept between runs so that the next one builds only what changed.
# Exit code: 0 when every fault was caught, 1 when one was not, 2 when the
# tests fail without any fault, a fault could not be planted, or the list is
# unreadable.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
list=$root/scripts/mutants.list
while getopts "l:" option; do
  case $option in
    l) list=$OPTARG ;;
    *) sed -n '7,9p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
pattern=${1:-}
scratch=${VERSAO_MUTANTS_DIR:-$root/build/mutants}
tree=$scratch/tree
build=$tree/build/linux
jobs=2

# --- the list -------------------------------------------------------------
names=() files=() froms=() tos=() tests=()
add_fault() {
  [ -n "$name$file$from$test" ] || return 0
  if [ -z "$name" ] || [ -z "$file" ] || [ -z "$from" ] || [ -z "$test" ]; then
    echo "mutants: $list: a block lacks name, file, from or test (near \"$name\")" >&2
    exit 2
  fi
  if [ -z "$pattern" ] || [[ $name == *"$pattern"* ]]; then
    names+=("$name") files+=("$file") froms+=("$from") tos+=("$to") tests+=("$test")
  fi
}
name= file= from= to= test=
while IFS= read -r line || [ -n "$line" ]; do
  case $line in
    '#'*) continue ;;
    '') add_fault; name= file= from= to= test= ;;
    name:*) name=$(sed -E 's/^name:[[:space:]]*//' <<<"$line") ;;
    file:*) file=$(sed -E 's/^file:[[:space:]]*//' <<<"$line") ;;
    from:*) from=$(sed -E 's/^from:[[:space:]]*//' <<<"$line") ;;
    to:*) to=$(sed -E 's/^to:[[:space:]]*//' <<<"$line") ;;
    test:*) test=$(sed -E 's/^test:[[:space:]]*//' <<<"$line") ;;
    *) echo "mutants: $list: cannot read: $line" >&2; exit 2 ;;
  esac
done <"$list"
add_fault
[ ${#names[@]} -gt 0 ] || { echo "mutants: no fault to plant" >&2; exit 2; }

# --- the scratch tree -----------------------------------------------------
# The tree's files as they are now, committed or not; only those whose bytes
# differ are copied, with a fresh time, so the build folder stays valid.
sync_tree() {
  mkdir -p "$tree"
  local path
  while IFS= read -r -d '' path; do
    [ -f "$root/$path" ] || continue
    if ! cmp -s "$root/$path" "$tree/$path"; then
      mkdir -p "$(dirname "$tree/$path")"
      cp "$root/$path" "$tree/$path"
    fi
  done < <(git -C "$root" ls-files -z --cached --others --exclude-standard)
  # A file moved or deleted in the tree goes from the copy too, or a source
  # glob would still build it beside its new self.
  local listed
  listed=$(git -C "$root" ls-files --cached --others --exclude-standard | sort)
  (cd "$tree" && find . -path ./build -prune -o -type f -print | sed 's|^\./||' | sort) |
    comm -23 - <(echo "$listed") | while IFS= read -r gone; do rm -f "$tree/$gone"; done
}

# Puts the planted file back as it is in the tree; its fresh time makes the
# next build compile it again.
planted=
restore() {
  [ -n "$planted" ] || return 0
  cp "$root/$planted" "$tree/$planted"
  planted=
}
trap restore EXIT
trap 'restore; exit 130' INT TERM

# Exactly one occurrence, replaced; exit 3 otherwise.
plant() {  # FILE FROM TO
  python3 - "$@" <<'EOF'
import sys
path, old, new = sys.argv[1:]
with open(path, encoding="utf-8") as f:
    text = f.read()
if text.count(old) != 1:
    print(text.count(old))
    sys.exit(3)
with open(path, "w", encoding="utf-8") as f:
    f.write(text.replace(old, new))
EOF
}

# Runs a test binary in a folder of its own, bounded in time and in the size
# of the files it may write: a fault that lets a server stream without end
# must end the run, not fill the disk. Prints the names of the tests that
# failed, and how the binary ended when a test could not finish.
run_tests() {  # BINARY LOG
  local work status
  work=$(mktemp -d "$scratch/run.XXXXXX")
  # Its temp folders go in that folder too, so that those of a binary cut
  # short go with it; line-buffered, so that its log shows how far it got.
  (cd "$work" && export TMPDIR=$work && ulimit -f 262144 &&
    exec timeout 900 stdbuf -oL -eL "$build/tests/$1") >"$2" 2>&1
  status=$?
  rm -rf "$work"
  [ $status -ne 0 ] || return 0
  local failed how= last
  failed=$(sed -n 's/^\[  FAILED  \] \([A-Za-z_][^ ,]*\.[^ ,]*\).*/\1/p' "$2" | sort -u |
    paste -sd ' ')
  # The test under way when the binary ended, if one was.
  last=$(sed -n 's/^\[ RUN      \] //p' "$2" | tail -n 1)
  if [ -n "$last" ] && grep -qF -e "[       OK ] $last (" -e "[  FAILED  ] $last (" "$2"; then
    last=
  fi
  if [ $status -eq 124 ]; then how="timed out"
  elif [ $status -gt 128 ]; then how="killed by signal $((status - 128))"
  elif [ -z "$failed" ]; then how="exit code $status"; fi
  [ -z "$how" ] || [ -z "$last" ] || how="$how in $last"
  if [ -n "$failed" ] && [ -n "$how" ]; then echo "$failed, then $how"
  elif [ -n "$failed" ]; then echo "$failed"
  else echo "($how)"; fi
  return $status
}

echo "mutants: scratch tree $tree"
sync_tree
if [ ! -f "$build/build.ninja" ]; then
  (cd "$tree" && cmake --preset linux >"$scratch/configure.log" 2>&1) ||
    { echo "mutants: configure failed ($scratch/configure.log)" >&2; exit 2; }
fi

# --- the tests without a fault --------------------------------------------
binaries=$(printf '%s\n' "${tests[@]}" | sort -u)
for binary in $binaries; do
  echo "mutants: building and running $binary without a fault"
  cmake --build "$build" --target "$binary" -j "$jobs" >"$scratch/build.log" 2>&1 ||
    { echo "mutants: $binary does not build ($scratch/build.log)" >&2; exit 2; }
  if ! failed=$(run_tests "$binary" "$scratch/clean-$binary.log"); then
    echo "mutants: $binary fails without any fault: $failed ($scratch/clean-$binary.log)" >&2
    exit 2
  fi
done

# --- one fault at a time --------------------------------------------------
caught=0 missed=() unplanted=() unbuilt=()
for i in "${!names[@]}"; do
  name=${names[$i]} file=${files[$i]} binary=${tests[$i]}
  n=$((i + 1))
  if ! count=$(plant "$tree/$file" "${froms[$i]}" "${tos[$i]}"); then
    echo "[$n/${#names[@]}] NOT PLANTED: $name (the snippet is found $count times in $file)"
    unplanted+=("$name")
    continue
  fi
  planted=$file
  log=$scratch/fault-$n.log
  if ! cmake --build "$build" --target "$binary" -j "$jobs" >"$log" 2>&1; then
    echo "[$n/${#names[@]}] NOT BUILT: $name ($log)"
    unbuilt+=("$name")
  elif failed=$(run_tests "$binary" "$log"); then
    echo "[$n/${#names[@]}] MISSED: $name (every test of $binary passed)"
    missed+=("$name")
  else
    echo "[$n/${#names[@]}] caught: $name, by $failed"
    caught=$((caught + 1))
  fi
  restore
done

# Leaves the scratch build matching the tree for the next run.
for binary in $binaries; do cmake --build "$build" --target "$binary" -j "$jobs" >/dev/null 2>&1; done

echo
for name in "${missed[@]}"; do echo "missed: $name"; done
for name in "${unplanted[@]}" "${unbuilt[@]}"; do echo "not judged: $name"; done
echo "mutants: ${#names[@]} planted faults, $caught caught, ${#missed[@]} missed," \
  "$((${#unplanted[@]} + ${#unbuilt[@]})) not judged"
if [ $((${#unplanted[@]} + ${#unbuilt[@]})) -gt 0 ]; then exit 2; fi
[ ${#missed[@]} -eq 0 ]
