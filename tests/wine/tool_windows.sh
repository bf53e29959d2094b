#!/usr/bin/env bash
# versao-tool.exe under Wine, as an installer and a maker run it: protect and
# a repeated sign on bare names in the file's own folder, a publish to
# pyftpdlib, then a publish meeting a busy rename and a dropped connection,
# one cut right after its first rename and one interrupted half-way, each
# leaving the server as it was; and the
# release zip signed with a certificate made on the spot and checked with
# osslsigncode. Runs inside the lane's prefix.
set -uo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
tool=$build/versao-tool.exe
work=$(mktemp -d "$build/tool-XXXXXX")
status=0
server=

result() {  # NAME OK(0|1)
  if [ "$2" = 0 ]; then echo "wine-tool: $1: passed"; else echo "wine-tool: $1: FAILED"; status=1; fi
}

# The commands that change a server are the tool's alone.
! grep -qaE "STOR |DELE |RNFR |RNTO |MKD " "$build/Versao.exe" &&
  grep -qa "STOR " "$tool"
result "Versao.exe holds no writing FTP command" $?

# protect, then check, with the settings file named bare in its own folder.
mkdir -p "$work/install"
{
  printf '[update]\r\nServerHost=127.0.0.1\r\nServerUserName=lane\r\n'
  for s in 1 2 3 4 5 6 7 8; do printf 'ServerPassword%s=Lane12!x;%s\r\n' "$s" "$s"; done
  printf 'RemoteSiteFolder=site.example\r\nSupportContact=Exemplo (11) 5555-5555\r\n'
  printf 'SigningKey=%s\r\n' "$(openssl ecparam -name prime256v1 -genkey -noout 2>/dev/null |
    openssl pkey -pubout -outform DER | base64 -w0)"
} >"$work/install/versao.ini"
(
  cd "$work/install" &&
    wine "$tool" protect versao.ini >protect.out 2>&1 &&
    [ "$(grep -c '=dpapi:' versao.ini)" = 8 ] && ! grep -q 'Lane12' versao.ini &&
    wine "$tool" check versao.ini >check.out 2>&1
)
result "protect versao.ini in its folder" $?

# keygen, then sign twice: the second replaces the first .sig by its bare name.
(
  cd "$work" && printf 'MZ a build\r\n' >kestrunen.exe &&
    wine "$tool" keygen maker.pem >keygen.out 2>/dev/null &&
    wine "$tool" sign maker.pem kestrunen.exe >/dev/null 2>&1 &&
    wine "$tool" sign maker.pem kestrunen.exe >/dev/null 2>&1 &&
    wine "$tool" verify "$(tr -d '\r\n' <keygen.out)" kestrunen.exe >/dev/null 2>&1 &&
    [ ! -e kestrunen.exe.sig.versao-new ]
)
result "sign repeated in the file's folder" $?

# publish from the Windows build to a server that may be written.
mkdir -p "$work/release/report" "$work/root"
cp "$build/tests/fake_kestrune_2_0.exe" "$work/release/kestrunen.exe"
cp "$build/tests/fake_kestrune_2_0.exe" "$work/release/kestrune.exe"
printf 'report\r\n' >"$work/release/report/folha.rpt"
/usr/bin/python3 "$source_dir/tests/support/system/pyftpdlib_server.py" "$work/root" maker 'Lane12!x' \
  elradfmw >"$work/port" 2>/dev/null &
server=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
(
  cd "$work" &&
    VERSAO_FTP_PASSWORD='Lane12!x' wine "$tool" publish \
      --signing-key "$(tr -d '\r\n' <keygen.out)" maker.pem release \
      "ftp://maker@127.0.0.1:$(head -n1 port)/site.example" >publish.out 2>&1 &&
    cmp -s root/site.example/web/cliente/kestrunen.exe release/kestrunen.exe &&
    [ -s root/site.example/web/report/folha.rpt.sig ]
)
result "publish to pyftpdlib" $?
kill "$server" 2>/dev/null

# A server (pyftpdlib in MODE, STALL_AFTER) over the published root; its port in $port.
serve() {
  /usr/bin/python3 "$source_dir/tests/support/system/pyftpdlib_server.py" "$work/root" maker \
    'Lane12!x' elradfmw 0 "$1" "${2:-0}" >"$work/port" 2>/dev/null &
  server=$!
  for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
  port=$(head -n1 "$work/port")
}
# The server's files and their digests, to hold against what a failed publish left.
root_state() { (cd "$work/root" && find . -type f | sort | xargs -r md5sum); }
printf 'report, second release\r\n' >"$work/release/report/folha.rpt"

# A rename refused as a busy file, then the connection dropped: the server
# keeps the previous release, and no temporary.
root_state >"$work/before"
serve busy-then-drop
(
  cd "$work" &&
    ! VERSAO_FTP_PASSWORD='Lane12!x' wine "$tool" publish \
      --signing-key "$(tr -d '\r\n' <keygen.out)" maker.pem release \
      "ftp://maker@127.0.0.1:$port/site.example" >busy.out 2>&1 &&
    grep -q "being used by another process" busy.out &&
    grep -q "published: nothing; the server keeps the previous release" busy.out &&
    root_state | cmp -s - before && ! grep -q versao- <(root_state)
)
result "publish: a busy rename, then a dropped connection" $?
kill "$server" 2>/dev/null

# The connection cut right after the first rename: the fresh login of the
# recovery puts every old file back, so the server holds the previous release
# whole, byte for byte, and nothing of the cut publish.
serve drop-after-rename-in
(
  cd "$work" &&
    ! VERSAO_FTP_PASSWORD='Lane12!x' wine "$tool" publish \
      --signing-key "$(tr -d '\r\n' <keygen.out)" maker.pem release \
      "ftp://maker@127.0.0.1:$port/site.example" >cut.out 2>&1 &&
    grep -q "published: nothing; the server keeps the previous release" cut.out &&
    root_state | cmp -s - before && ! grep -q versao- <(root_state)
)
result "publish: cut after the first rename, the old release whole" $?
kill "$server" 2>/dev/null

# Ctrl+C half-way through an upload that hangs: caught, the temporaries
# removed, and what the server holds said.
serve replace 100000
(
  cd "$work" &&
    { VERSAO_FTP_PASSWORD='Lane12!x' wine "$tool" publish \
      --signing-key "$(tr -d '\r\n' <keygen.out)" maker.pem release \
      "ftp://maker@127.0.0.1:$port/site.example" >interrupt.out 2>&1 & } &&
    publish=$! &&
    for _ in $(seq 300); do
      [ -n "$(find root -name '*.versao-partial.sig' -size +90k)" ] && break
      sleep 0.1
    done &&
    kill -INT "$publish" &&
    { wait "$publish"; true; } &&
    grep -q "interrupted: the server holds the previous release" interrupt.out &&
    root_state | cmp -s - before
)
result "publish: interrupted half-way" $?
kill "$server" 2>/dev/null

# The release zip, signed with a self-signed certificate made here.
(
  cd "$work" &&
    openssl req -x509 -newkey rsa:2048 -nodes -keyout sign-key.pem -out sign-cert.pem \
      -subj "/CN=Versao lane signer" -days 2 -addext "extendedKeyUsage=codeSigning" \
      >/dev/null 2>&1 &&
    VERSAO_SIGN_PASSWORD='Lane pfx 1' openssl pkcs12 -export -in sign-cert.pem \
      -inkey sign-key.pem -out sign.pfx -passout env:VERSAO_SIGN_PASSWORD &&
    VERSAO_SIGN_PASSWORD='Lane pfx 1' bash "$source_dir/scripts/release.sh" --build-dir "$build" \
      --pfx sign.pfx --out dist >release.out 2>&1 &&
    mkdir unpacked && cd unpacked && unzip -q ../dist/versao-*-windows.zip &&
    [ -f versao.ini ] && [ -f INSTALL.txt ] &&
    osslsigncode verify -CAfile ../sign-cert.pem -in Versao.exe >/dev/null 2>&1 &&
    osslsigncode verify -CAfile ../sign-cert.pem -in versao-tool.exe >/dev/null 2>&1
)
result "signed release zip verifies" $?

[ $status = 0 ] && echo "wine-tool: passed" || {
  echo "wine-tool: FAILED"
  for out in "$work"/*.out "$work"/install/*.out; do [ -f "$out" ] && { echo "--- $out"; cat "$out"; }; done
}
rm -rf "$work"
exit $status
