#!/usr/bin/env bash
# Versao.exe under Wine updating a demo installation from pyftpdlib: a release
# listed in its signed manifest is put in place and started; a badly signed
# manifest, the maker's report file served as the new build, or an older
# serial is refused with the failure box, answered with Enter; the server copy
# is not fetched when its bytes are already here. Runs inside the lane's
# virtual screen.
set -uo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source "$here/window_helpers.sh"
work=$(mktemp -d "$build/e2e-XXXXXX")
status=0

openssl ecparam -name prime256v1 -genkey -noout -out "$work/key.pem" 2>/dev/null
signing_key=$(openssl pkey -in "$work/key.pem" -pubout -outform DER | base64 -w0)
source "$here/../../scripts/release_manifest.sh"
web=$work/root/site.example/web
client=$web/cliente
mkdir -p "$client" "$web/report"
new=$build/tests/fake_kestrune_2_0.exe
/usr/bin/python3 "$here/../../scripts/demo_ftp_server.py" "$work/root" lane 'Lane12!x' \
  "$work/port" --log "$work/commands.log" --busy "$work/busy" 2>/dev/null &
server=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done

# The release of each case: both builds and a report file, listed in a
# manifest of serial 3; `tamper` then changes what the server holds.
release() {  # KESTRUNE(file) TAMPER(none|signature|served-report|older)
  rm -rf "$client"/* && cp "$1" "$client/kestrune.exe" && cp "$new" "$client/kestrunen.exe"
  echo "2.0" >"$web/report/versao.txt"
  write_release_manifest "$web" "$work/key.pem" 3
  case $2 in
    signature)
      echo "tampered" >"$work/other"
      openssl dgst -sha256 -sign "$work/key.pem" -out "$client/release.manifest.sig" "$work/other" ;;
    # The maker's own listed report file served as the new build.
    served-report) cp "$web/report/versao.txt" "$client/kestrunen.exe" ;;
  esac
}

# Every outcome gives the server its slot back: the last command it gets is
# QUIT. An already-current run fetches no build, and keeps its backup.
run_case() {  # NAME TAMPER INSTALLED STATE EXPECT(updated|current|refused) SERVER_COPY_FETCHED(yes|no)
  local name=$1 tamper=$2 installed=$3 state=$4 expect=$5 fetched=$6 install=$work/$1
  release "$([ "$fetched" = yes ] && echo "$work/server-copy.exe" || echo "$new")" "$tamper"
  mkdir -p "$install"
  cp "$build/Versao.exe" "$install/"
  cp "$installed" "$install/kestrune.exe"
  echo "backup" >"$install/1kestrune.exe"
  [ -n "$state" ] && printf 'serial %s\n' "$state" >"$install/versao.state"
  {
    echo "[update]"; echo "ServerHost=127.0.0.1"; echo "ServerPort=$(cat "$work/port")"
    echo "ServerUserName=lane"
    for s in 1 2 3 4 5 6 7 8; do echo "ServerPassword$s=Lane12!x"; done
    echo "RemoteSiteFolder=site.example"
    echo "SupportContact=Exemplo (11) 5555-5555 ou suporte@example.com"
    echo "SigningKey=$signing_key"
  } >"$install/versao.ini"
  : >"$work/commands.log"
  (cd "$install" && wine Versao.exe; echo $? >"$install/exit-code") &
  SHOTS=$build/screenshots answer_boxes_until_exit $! >"$install/boxes"
  sleep 1
  local code app started retr=no retr_new=no state_after last backup
  code=$(cat "$install/exit-code" 2>/dev/null || echo none)
  app=$(cmp -s "$install/kestrune.exe" "$new" && echo new || echo old)
  started=nothing
  [ -f "$install/started.txt" ] && started=$(tr -d '\r\n' <"$install/started.txt")
  grep -qxF "RETR kestrune.exe" "$work/commands.log" && retr=yes
  grep -qxF "RETR kestrunen.exe" "$work/commands.log" && retr_new=yes
  state_after=$(tr -d '\r\n' 2>/dev/null <"$install/versao.state" || echo none)
  last=$(tail -n 1 "$work/commands.log")
  backup=$(grep -qx backup "$install/1kestrune.exe" 2>/dev/null && echo kept || echo replaced)
  echo "wine-e2e: $name: exit $code, kestrune.exe $app, started: $started, RETR kestrune.exe: $retr, RETR kestrunen.exe: $retr_new, versao.state: $state_after, last command: $last, 1kestrune.exe: $backup, $(cat "$install/boxes")"
  [ "$last" = QUIT ] || status=1
  if [ "$expect" = current ]; then
    [ "$code" = 0 ] && [ "$app" = new ] && [ "$started" = "kestrune 2.0 started" ] &&
      [ "$retr" = no ] && [ "$retr_new" = no ] && [ "$state_after" = "serial 3" ] &&
      [ "$backup" = kept ] && grep -qx "boxes answered: 0" "$install/boxes" || status=1
  elif [ "$expect" = updated ]; then
    [ "$code" = 0 ] && [ "$app" = new ] && [ "$started" = "kestrune 2.0 started" ] &&
      [ "$retr" = "$fetched" ] && [ "$state_after" = "serial 3" ] &&
      grep -qx "boxes answered: 0" "$install/boxes" || status=1
  else
    [ "$code" = 0 ] && [ "$app" = old ] && [ "$started" = nothing ] &&
      grep -qx "boxes answered: 1" "$install/boxes" || status=1
  fi
}

old=$build/tests/fake_kestrune_1_0.exe
# A server copy that is neither the installed nor the new build: fetched.
cp "$new" "$work/server-copy.exe" && echo "server copy" >>"$work/server-copy.exe"
run_case signed none "$old" "" updated yes
run_case bad-signature signature "$old" "" refused yes
run_case report-served-as-build served-report "$old" "" refused yes
run_case older-serial none "$old" 4 refused yes
run_case equal-serial none "$old" 3 updated yes
# The server copy costs nothing when its bytes are here: the installed
# build is it, or the release's kestrune.exe is its kestrunen.exe.
run_case installed-is-server-copy none "$old" "" updated no
# Nothing new costs nothing: the installed build is the release's.
run_case already-current none "$new" "" current no
# A full server, twice, then free: asked again after its random waits.
echo 2 >"$work/busy"
run_case busy-twice-then-free none "$old" "" updated yes
grep -c "turned away: busy" "$work/commands.log" | grep -qx 2 || status=1
kill $server 2>/dev/null
[ $status = 0 ] && echo "wine-e2e: passed" || echo "wine-e2e: FAILED"
rm -rf "$work"
exit $status
