#!/usr/bin/env bash
# Versao.exe under Wine steered by its signed release, with the system's
# signature check (CNG) and random source: a key rotated by a release, a
# mirror that holds an older release left for the next server, a maker's
# rollback to an older build (FILEVERSION 0.9 over 2.0), and a rollout that
# reaches only the buckets below it. Manifests are made with openssl, the
# steering lines after the files. Runs inside the lane's virtual screen.
set -uo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source "$here/window_helpers.sh"
source "$here/../../scripts/release_manifest.sh"
work=$(mktemp -d "$build/steer-XXXXXX")
status=0
servers=()

old=$build/tests/fake_kestrune_1_0.exe
new=$build/tests/fake_kestrune_2_0.exe
older=$build/tests/fake_kestrune_0_9.exe

make_key() {  # NAME -> prints the base64 DER public key
  openssl ecparam -name prime256v1 -genkey -noout -out "$work/$1.pem" 2>/dev/null
  openssl pkey -in "$work/$1.pem" -pubout -outform DER | base64 -w0
}
key_a=$(make_key a)
key_b=$(make_key b)

serve() {  # NAME
  mkdir -p "$work/$1/site.example/web/cliente"
  /usr/bin/python3 "$here/../../scripts/demo_ftp_server.py" "$work/$1" lane 'Lane12!x' \
    "$work/$1.port" --log "$work/$1.log" 2>/dev/null &
  servers+=($!)
  for _ in $(seq 100); do [ -s "$work/$1.port" ] && break; sleep 0.1; done
}
serve main
serve mirror
port() { cat "$work/$1.port"; }
closed_port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

# SERVER's release: BUILD under both names, signed with KEY, the steering
# LINEs after its files.
release() {  # SERVER KEY SERIAL BUILD [LINE...]
  local web=$work/$1/site.example/web key=$2 serial=$3 file=$4
  shift 4
  rm -rf "${web:?}/cliente"/*
  cp "$file" "$web/cliente/kestrune.exe" && cp "$file" "$web/cliente/kestrunen.exe"
  write_release_manifest_with_ways "$web" "$work/$key.pem" "$serial" "$@"
}

# An installation of APP pointed at the main server, trusting key A, with
# STATE as its versao.state when given.
install() {  # NAME APP [STATE]
  local dir=$work/$1
  mkdir -p "$dir"
  cp "$build/Versao.exe" "$dir/"
  cp "$2" "$dir/kestrune.exe"
  {
    echo "[update]"; echo "ServerHost=127.0.0.1"; echo "ServerPort=$(port main)"
    echo "ServerUserName=lane"
    for s in 1 2 3 4 5 6 7 8; do echo "ServerPassword$s=Lane12!x"; done
    echo "RemoteSiteFolder=site.example"
    echo "SupportContact=Exemplo (11) 5555-5555 ou suporte@example.com"
    echo "SigningKey=$key_a"
  } >"$dir/versao.ini"
  [ $# -lt 3 ] || printf '%b' "$3" >"$dir/versao.state"
}

# Runs NAME's updater; `code`, `app` (the build file kestrune.exe holds)
# and `started` tell what came of it.
run_updater() {  # NAME
  local dir=$work/$1 build_file
  : >"$work/main.log"
  : >"$work/mirror.log"
  rm -f "$dir/started.txt" "$dir/exit-code"
  (cd "$dir" && wine Versao.exe; echo $? >"$dir/exit-code") &
  SHOTS=$build/screenshots answer_boxes_until_exit $! >"$dir/boxes"
  sleep 1
  code=$(cat "$dir/exit-code" 2>/dev/null || echo none)
  app=other
  for build_file in "$old" "$new" "$older"; do
    cmp -s "$dir/kestrune.exe" "$build_file" && app=${build_file##*/}
  done
  started=nothing
  [ -f "$dir/started.txt" ] && started=$(tr -d '\r\n' <"$dir/started.txt")
}

# What NAME's run must have left: the build in kestrune.exe, what started,
# how many boxes, a line of its versao.state.
check_row() {  # ROW NAME APP STARTED BOXES STATE_LINE
  local row=$1 dir=$work/$2
  echo "wine-steer: $row: exit $code, kestrune.exe $app, started: $started," \
    "$(cat "$dir/boxes"), state: $(tr '\n' '|' <"$dir/versao.state" 2>/dev/null | cut -c1-60)"
  [ "$code" = 0 ] && [ "$app" = "${3##*/}" ] && [ "$started" = "$4" ] &&
    grep -qx "boxes answered: $5" "$dir/boxes" && grep -qxF "$6" "$dir/versao.state" || status=1
}

run_row() {  # ROW NAME APP STARTED BOXES STATE_LINE
  run_updater "$2"
  check_row "$@"
}

# Rotation: release 2, signed with A, names B; release 3 is signed with B;
# release 4, signed with the dropped A, is refused.
release main a 2 "$new" "key $key_b"
install rotation "$old"
run_row "rotation: signed with A, names B" rotation "$new" "kestrune 2.0 started" 0 "key $key_b"
release main b 3 "$new"
run_row "rotation: signed with B" rotation "$new" "kestrune 2.0 started" 0 "serial 3"
release main a 4 "$new"
run_row "rotation: signed with the dropped A, refused" rotation "$new" nothing 1 "serial 3"

# Mirror failover: the recorded servers are a closed port and a mirror that
# holds an older serial; ServerHost, last, holds the release.
release main a 5 "$new"
release mirror a 1 "$older"
install failover "$old" "serial 2\nbucket 0\nserver 127.0.0.1 $closed_port\nserver 127.0.0.1 $(port mirror)\n"
run_row "mirror failover: closed, then older, then ServerHost" failover "$new" \
  "kestrune 2.0 started" 0 "serial 5"
if ! grep -q 'release\.manifest' "$work/mirror.log" || ! grep -q '^RETR kestrunen\.exe' "$work/main.log"; then
  echo "wine-steer: mirror failover: the mirror was not asked, or the build did not come from ServerHost"
  status=1
fi

# Rollback: an older build is refused, unless its release allows it.
install rollback "$new" "serial 5\n"
release main a 6 "$older"
run_row "rollback: an older build without allow-older-build" rollback "$new" nothing 1 "serial 5"
release main a 7 "$older" "allow-older-build"
run_row "rollback: allow-older-build" rollback "$older" "kestrune 0.9 started" 0 "serial 7"

# Rollout 50: bucket 30 takes it, bucket 70 starts its build with no box and
# records nothing; an installation without a bucket draws one and keeps it.
release main a 8 "$new" "rollout 50"
install low "$old" "serial 1\nbucket 30\n"
run_row "rollout 50: bucket 30" low "$new" "kestrune 2.0 started" 0 "serial 8"
install high "$old" "serial 1\nbucket 70\n"
run_row "rollout 50: bucket 70" high "$old" "kestrune 1.0 started" 0 "serial 1"
install drawn "$old"
run_updater drawn
bucket=$(sed -n 's/^bucket //p' "$work/drawn/versao.state" 2>/dev/null)
if [ -n "$bucket" ] && [ "$bucket" -lt 50 ]; then
  check_row "rollout 50: bucket $bucket, drawn" drawn "$new" "kestrune 2.0 started" 0 "bucket $bucket"
else
  check_row "rollout 50: bucket ${bucket:-none}, drawn" drawn "$old" "kestrune 1.0 started" 0 \
    "bucket ${bucket:-none}"
fi

kill "${servers[@]}" 2>/dev/null
[ $status = 0 ] && echo "wine-steer: steering passed" || echo "wine-steer: steering FAILED"
rm -rf "$work"
exit $status
