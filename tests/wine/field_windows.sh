#!/usr/bin/env bash
# Versao.exe on a bad day under Wine: killed at each step boundary (the
# Windows crash-points table, written to build/windows/crash-points.txt), and
# a fresh kestrunen.exe held by another program for 3 s (the update waits and
# goes on) and for 30 s (the application kept, the failure shown). Runs inside
# the lane's virtual screen.
set -uo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source "$here/window_helpers.sh"
work=$(mktemp -d "$build/field-XXXXXX")
table=$build/crash-points.txt
status=0
servers=()
trap 'kill "${servers[@]}" 2>/dev/null' EXIT

openssl ecparam -name prime256v1 -genkey -noout -out "$work/key.pem" 2>/dev/null
signing_key=$(openssl pkey -in "$work/key.pem" -pubout -outform DER | base64 -w0)
old=$build/tests/fake_kestrune_1_0.exe

source "$here/../../scripts/release_manifest.sh"
release() {  # NAME PADDING SIGNED(yes|no): a client folder under $work/NAME
  local client=$work/$1/site.example/web/cliente
  mkdir -p "$client"
  # The server copy differs from the new build, so that it is downloaded.
  cp "$build/tests/fake_kestrune_2_0.exe" "$client/kestrune.exe"
  echo "server copy" >>"$client/kestrune.exe"
  cp "$build/tests/fake_kestrune_2_0.exe" "$client/kestrunen.exe"
  head -c "$2" /dev/zero >>"$client/kestrunen.exe"
  write_release_manifest "$work/$1/site.example/web" "$work/key.pem" 1
  if [ "$3" != yes ]; then
    echo x >"$work/other"
    openssl dgst -sha256 -sign "$work/key.pem" -out "$client/release.manifest.sig" "$work/other"
  fi
}
release small 100000 yes
release large $((64 << 20)) yes
release bad 100000 no

serve() {  # ROOT LOG [OPTIONS...]: sets $port
  local root=$1 log=$2; shift 2
  : >"$log"
  /usr/bin/python3 "$here/../../scripts/demo_ftp_server.py" "$root" lane 'Lane12!x' "$log.port" \
    --log "$log" "$@" 2>/dev/null &
  servers+=($!)
  for _ in $(seq 100); do [ -s "$log.port" ] && break; sleep 0.1; done
  port=$(cat "$log.port")
}

install() {  # DIR PORT: Versao.exe beside the old application
  mkdir -p "$1"
  cp "$build/Versao.exe" "$1/"
  [ -f "$1/kestrune.exe" ] || [ -f "$1/1kestrune.exe" ] || cp "$old" "$1/kestrune.exe"
  point_at "$1" "$2"
}

point_at() {  # DIR PORT
  {
    echo "[update]"; echo "ServerHost=127.0.0.1"; echo "ServerPort=$2"; echo "ServerUserName=lane"
    for s in 1 2 3 4 5 6 7 8; do echo "ServerPassword$s=Lane12!x"; done
    echo "RemoteSiteFolder=site.example"
    echo "SupportContact=Exemplo (11) 5555-5555 ou suporte@example.com"
    echo "SigningKey=$signing_key"
  } >"$1/versao.ini"
}

holds() {  # FILE NEW: old, new, server copy, absent or other (N bytes)
  if [ ! -e "$1" ]; then echo absent
  elif cmp -s "$1" "$old"; then echo old
  elif cmp -s "$1" "$2"; then echo new
  elif cmp -s "$1" "$work/small/site.example/web/cliente/kestrune.exe"; then echo "server copy"
  else echo "other ($(stat -c %s "$1") bytes)"; fi
}

executables() {  # DIR NEW
  local words="" name
  for name in kestrune.exe 1kestrune.exe 2kestrune.exe kestrunen.exe; do
    [ -e "$1/$name" ] && words="$words $name=$(holds "$1/$name" "$2")"
  done
  echo "${words# }"
}

run_to_end() {  # DIR: runs Versao.exe, answering boxes; prints "exit N, boxes answered: M"
  (cd "$1" && wine Versao.exe; echo $? >"$1/exit-code") &
  local boxes
  boxes=$(answer_boxes_until_exit $!)
  sleep 0.5
  echo "exit $(cat "$1/exit-code" 2>/dev/null || echo none), $boxes"
}

log_has() { grep -qxF "$2" "$1"; }

# --- Crash points: killed at each step boundary, then run again twice.
serve "$work/small" "$work/good.log"; good_port=$port
serve "$work/bad" "$work/bad.log"; bad_port=$port
: >"$table"
n=0
crash_point() {  # NAME BEFORE_BACKUP(yes|either|no) RELEASE CONDITION [SERVER OPTIONS...]
  local name=$1 before=$2 rel=$3 condition=$4; shift 4
  n=$((n + 1))
  local dir=$work/crash-$n new=$work/$rel/site.example/web/cliente/kestrunen.exe
  serve "$work/$rel" "$work/crash-$n.log" "$@"
  install "$dir" "$port"
  log=$work/crash-$n.log
  (cd "$dir" && exec wine Versao.exe) &
  local pid=$! reached=no
  for _ in $(seq 600); do
    if eval "$condition"; then reached=yes; break; fi
    sleep 0.05
  done
  kill -9 $pid 2>/dev/null; wait $pid 2>/dev/null
  local app state
  app=$(holds "$dir/kestrune.exe" "$new")
  state=$(executables "$dir" "$new")
  local ok=yes
  [ $reached = yes ] || ok=no
  # yes: the application where it was; either: that, or the one pause after
  # the backup move; no: the new build, or that pause.
  local found=no pause=no
  [ "$app" = old ] && [ ! -e "$dir/1kestrune.exe" ] && found=yes
  [ "$app" = absent ] && [ "$(holds "$dir/1kestrune.exe" x)" = old ] && pause=yes
  case $before in
    yes) [ $found = yes ] || ok=no ;;
    either) [ $found = yes ] || [ $pause = yes ] || ok=no ;;
    *) [ "$app" = new ] || [ $pause = yes ] || ok=no ;;
  esac
  [ -e "$dir/started.txt" ] && ok=no
  # The same state twice: one next run meets a good release, one a bad one.
  cp -a "$dir" "$dir-bad"
  point_at "$dir" "$good_port"; point_at "$dir-bad" "$bad_port"
  local good_run bad_run small_new=$work/small/site.example/web/cliente/kestrunen.exe
  good_run=$(run_to_end "$dir")
  local good_app started=nothing
  good_app=$(holds "$dir/kestrune.exe" "$small_new")
  [ -f "$dir/started.txt" ] && started=$(tr -d '\r\n' <"$dir/started.txt")
  [ "$good_app" = new ] && [ "$started" = "kestrune 2.0 started" ] || ok=no
  bad_run=$(run_to_end "$dir-bad")
  local bad_app expected_kept=old
  bad_app=$(holds "$dir-bad/kestrune.exe" "$small_new")
  [ "$app" = new ] && expected_kept=new
  [ "$bad_app" = "$expected_kept" ] && [ ! -e "$dir-bad/started.txt" ] || ok=no
  local row="$n. $name | killed: $state | next run, good release: kestrune.exe=$good_app ($started) | next run, bad signature: kestrune.exe=$bad_app"
  [ $ok = yes ] || { row="$row | FAILED (reached: $reached; $good_run; $bad_run)"; status=1; }
  echo "$row" | tee -a "$table"
}

crash_point "during the server copy's download" yes small \
  'log_has "$log" "RETR kestrune.exe" && [ -e "$dir/2kestrune.exe.versao-part" ]' --hold kestrune.exe
crash_point "during the new build's download" yes small \
  'log_has "$log" "RETR kestrunen.exe" && [ -e "$dir/kestrunen.exe" ]' --hold kestrunen.exe
crash_point "during the manifest's download" yes small \
  'log_has "$log" "RETR site.example/web/cliente/release.manifest"' --hold release.manifest
# The new build has arrived whole: the checks follow, before the backup move.
crash_point "after the new build arrived" either large \
  '[ "$(stat -c %s "$dir/kestrunen.exe" 2>/dev/null)" = "$(stat -c %s "$new")" ]'
crash_point "after the backup move" no small \
  '[ ! -e "$dir/kestrune.exe" ] && [ -e "$dir/1kestrune.exe" ]'
crash_point "after the swap" no small \
  '[ "$(holds "$dir/kestrune.exe" "$work/small/site.example/web/cliente/kestrunen.exe")" = new ] && [ ! -e "$dir/kestrunen.exe" ]'

# --- A fresh kestrunen.exe held without sharing (a virus scanner), from the
# moment its download closes it: the size check, or else the swap, waits.
held_case() {  # SECONDS
  local dir=$work/held-$1 new=$work/small/site.example/web/cliente/kestrunen.exe
  serve "$work/small" "$work/held-$1.log"
  install "$dir" "$port"
  (cd "$dir" && wine "$build/tests/hold_file.exe" kestrunen.exe $(($1 * 1000))) &
  local holder=$!
  (cd "$dir" && wine Versao.exe; echo $? >"$dir/exit-code") &
  local pid=$! boxes=0 box seen=""
  while kill -0 $pid 2>/dev/null; do
    box=$(wait_for_window "Instala nova vers" 1) || continue
    case " $seen " in *" $box "*) ;; *)
      seen="$seen $box"; boxes=$((boxes + 1))
      sleep 1
      import -window root "$build/screenshots/held-$1s-box.png" ;;
    esac
    # A box just mapped may not take keys yet: Enter until it is gone.
    xdotool windowfocus --sync "$box" key Return 2>/dev/null || true
    sleep 1
    xdotool getwindowgeometry "$box" >/dev/null 2>&1 && continue
    # The error display leaves the window open until its user closes it.
    local window
    window=$(xdotool search --name '^Atualizando' | head -n 1)
    [ -n "$window" ] && xdotool windowfocus --sync "$window" key alt+F4 2>/dev/null
  done
  wait $holder 2>/dev/null
  local app started=nothing held=no
  app=$(holds "$dir/kestrune.exe" "$new")
  [ -f "$dir/started.txt" ] && started=$(tr -d '\r\n' <"$dir/started.txt")
  [ -f "$dir/kestrunen.exe.held" ] && held=yes
  local line="held $1 s: held: $held, exit $(cat "$dir/exit-code" 2>/dev/null || echo none), kestrune.exe $app, started: $started, boxes: $boxes"
  if [ "$1" -lt 10 ]; then
    [ $held = yes ] && [ "$app" = new ] && [ "$started" = "kestrune 2.0 started" ] && [ $boxes = 0 ]
  else
    [ $held = yes ] && [ "$app" = old ] && [ "$started" = nothing ] && [ $boxes = 1 ] &&
      [ ! -e "$dir/1kestrune.exe" ]
  fi || { line="$line FAILED"; status=1; }
  echo "wine-field: $line"
}
held_case 3
held_case 30

# --- A genuine but older release (0.9 over an installed 2.0): refused like a
# bad signature, the application kept, nothing started, one box.
downgrade_case() {
  local dir=$work/downgrade client=$work/older/site.example/web/cliente
  mkdir -p "$client"
  cp "$build/tests/fake_kestrune_0_9.exe" "$client/kestrune.exe"
  cp "$build/tests/fake_kestrune_0_9.exe" "$client/kestrunen.exe"
  write_release_manifest "$work/older/site.example/web" "$work/key.pem" 1
  serve "$work/older" "$work/older.log"
  mkdir -p "$dir"
  cp "$build/tests/fake_kestrune_2_0.exe" "$dir/kestrune.exe"
  install "$dir" "$port"
  local run kept=no started=nothing
  run=$(run_to_end "$dir")
  cmp -s "$dir/kestrune.exe" "$build/tests/fake_kestrune_2_0.exe" && kept=yes
  [ -f "$dir/started.txt" ] && started=$(tr -d '\r\n' <"$dir/started.txt")
  local line="downgrade 0.9 over 2.0: $run, installed 2.0 kept: $kept, started: $started"
  [ $kept = yes ] && [ $started = nothing ] && [ ! -e "$dir/1kestrune.exe" ] &&
    [[ $run == "exit 0, boxes answered: 1" ]] || { line="$line FAILED"; status=1; }
  echo "wine-field: $line"
}
downgrade_case

[ $status = 0 ] && echo "wine-field: passed" || echo "wine-field: FAILED"
rm -rf "$work"
exit $status
