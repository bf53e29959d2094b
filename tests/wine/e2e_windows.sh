#!/usr/bin/env bash
# Versao.exe under Wine updating a demo installation from pyftpdlib: a signed
# release is put in place and started; a badly signed one is refused with the
# failure box, answered with Enter. Runs inside the lane's virtual screen.
set -uo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source "$here/window_helpers.sh"
work=$(mktemp -d "$build/e2e-XXXXXX")
status=0

openssl ecparam -name prime256v1 -genkey -noout -out "$work/key.pem" 2>/dev/null
signing_key=$(openssl pkey -in "$work/key.pem" -pubout -outform DER | base64 -w0)
client=$work/root/site.example/web/cliente
mkdir -p "$client"
cp "$build/tests/fake_kestrune_2_0.exe" "$client/kestrune.exe"
cp "$build/tests/fake_kestrune_2_0.exe" "$client/kestrunen.exe"
/usr/bin/python3 "$here/../../scripts/demo_ftp_server.py" "$work/root" lane 'Lane12!x' \
  "$work/port" 2>/dev/null &
server=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done

run_case() {  # NAME SIGNED(yes|no) -> checks the folder afterwards
  local name=$1 signed=$2 install=$work/$1
  if [ "$signed" = yes ]; then
    openssl dgst -sha256 -sign "$work/key.pem" -out "$client/kestrunen.exe.sig" "$client/kestrunen.exe"
  else
    echo "tampered" >"$work/other" && openssl dgst -sha256 -sign "$work/key.pem" \
      -out "$client/kestrunen.exe.sig" "$work/other"
  fi
  mkdir -p "$install"
  cp "$build/Versao.exe" "$install/"
  cp "$build/tests/fake_kestrune_1_0.exe" "$install/kestrune.exe"
  {
    echo "[update]"; echo "ServerHost=127.0.0.1"; echo "ServerPort=$(cat "$work/port")"
    echo "ServerUserName=lane"
    for s in 1 2 3 4 5 6 7 8; do echo "ServerPassword$s=Lane12!x"; done
    echo "RemoteSiteFolder=site.example"
    echo "SupportContact=Exemplo (11) 5555-5555 ou suporte@example.com"
    echo "SigningKey=$signing_key"
  } >"$install/versao.ini"
  (cd "$install" && wine Versao.exe; echo $? >"$install/exit-code") &
  SHOTS=$build/screenshots answer_boxes_until_exit $! >"$install/boxes"
  sleep 1
  local code app started
  code=$(cat "$install/exit-code" 2>/dev/null || echo none)
  app=$(cmp -s "$install/kestrune.exe" "$client/kestrunen.exe" && echo new || echo old)
  started=nothing
  [ -f "$install/started.txt" ] && started=$(tr -d '\r\n' <"$install/started.txt")
  echo "wine-e2e: $name: exit $code, kestrune.exe $app, started: $started, $(cat "$install/boxes")"
  if [ "$signed" = yes ]; then
    [ "$code" = 0 ] && [ "$app" = new ] && [ "$started" = "kestrune 2.0 started" ] || status=1
  else
    [ "$code" = 0 ] && [ "$app" = old ] && [ "$started" = nothing ] &&
      grep -q "boxes answered: 1" "$install/boxes" || status=1
  fi
}

run_case signed yes
run_case bad-signature no
kill $server 2>/dev/null
[ $status = 0 ] && echo "wine-e2e: passed" || echo "wine-e2e: FAILED"
rm -rf "$work"
exit $status
