#!/usr/bin/env bash
# The demo: a signed release served from a local FTP server, a demo
# installation with an old kestrune.exe, and the updater run there.
# `--windows` runs Versao.exe under Wine instead and saves a screenshot.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
mode=${1:-linux}
bash scripts/setup.sh
preset=linux updater=versao
if [ "$mode" = --windows ]; then preset=windows updater=Versao; fi
cmake --preset $preset >/dev/null
cmake --build --preset $preset -j "$(nproc)" \
  --target $updater versao-tool fake_kestrune_1_0 fake_kestrune_2_0 >/dev/null

demo=$root/build/demo
rm -rf "$demo" && mkdir -p "$demo"/{keys,server,install}
user=demouser
slot_of_month=(0 1 2 3 3 4 5 5 6 7 7 8 1)
month=$(date +%-m)
slot=${slot_of_month[$month]}
password="Demo${slot}x!"

# The maker's side: a key made on the spot (never kept), and the release.
openssl ecparam -name prime256v1 -genkey -noout -out "$demo/keys/release.pem"
signing_key=$(openssl pkey -in "$demo/keys/release.pem" -pubout -outform DER | base64 -w0)
client=$demo/server/demo.example/web/cliente
mkdir -p "$client" "$demo/server/demo.example/web/report" "$demo/server/demo.example/web/schemas"
if [ "$mode" = --windows ]; then fixtures=$root/build/windows/tests; ext=.exe
else fixtures=$root/build/linux/tests; ext=; fi
make_app() {  # FILE VERSION: a stand-in that writes "kestrune VERSION started"
  install -m 755 "$fixtures/fake_kestrune_${2/./_}$ext" "$1"
}
make_app "$client/kestrune.exe" 2.0
make_app "$client/kestrunen.exe" 2.0
openssl dgst -sha256 -sign "$demo/keys/release.pem" -out "$client/kestrunen.exe.sig" \
  "$client/kestrunen.exe"
echo "relatorio de vendas" >"$demo/server/demo.example/web/report/vendas.fr3"
echo "versao 2.0" >"$demo/server/demo.example/web/report/versao.txt"
echo "<schema/>" >"$demo/server/demo.example/web/schemas/cliente.xsd"
# Each report and schema file has its signature beside it, made by the
# maker's tool; the updater installs none without it.
tool=(build/linux/versao-tool)
if [ "$mode" = --windows ]; then
  # The Windows build of the tool, in the prefix the demo run uses next.
  tool=(env WINEPREFIX="$root/build/windows/wineprefix-demo" WINEDEBUG=-all LC_ALL=C.UTF-8
        WINEDLLOVERRIDES="mscoree,mshtml=" wine build/windows/versao-tool.exe)
fi
for file in report/vendas.fr3 report/versao.txt schemas/cliente.xsd; do
  if ! out=$("${tool[@]}" sign "$demo/keys/release.pem" "$demo/server/demo.example/web/$file" 2>&1)
  then
    echo "demo: versao-tool sign $file failed: $out"
    exit 1
  fi
done
if [ "$mode" = --windows ]; then
  WINEPREFIX="$root/build/windows/wineprefix-demo" wineserver -w
fi

throttle=()
if [ "$mode" = --windows ]; then
  # Slow enough that the window can be seen while the new build arrives.
  head -c 3000000 /dev/zero >>"$client/kestrunen.exe"
  openssl dgst -sha256 -sign "$demo/keys/release.pem" -out "$client/kestrunen.exe.sig" \
    "$client/kestrunen.exe"
  throttle=(--throttle 1000000)
fi
# The signed manifest that every file the updater keeps must match, serial 1.
source scripts/release_manifest.sh
write_release_manifest "$demo/server/demo.example/web" "$demo/keys/release.pem" 1
/usr/bin/python3 scripts/demo_ftp_server.py "${throttle[@]}" "$demo/server" "$user" "$password" \
  "$demo/port" 2>"$demo/server.log" &
server_pid=$!
trap 'kill $server_pid 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -s "$demo/port" ] && break; sleep 0.1; done
port=$(cat "$demo/port")

# The user's side: an installation with the old application.
install=$demo/install
make_app "$install/kestrune.exe" 1.0
mkdir -p "$install/Report" "$install/schemas"
{
  echo "[update]"
  echo "ServerHost=127.0.0.1"
  echo "ServerPort=$port"
  echo "ServerUserName=$user"
  for s in 1 2 3 4 5 6 7 8; do echo "ServerPassword$s=Demo${s}x!"; done
  echo "RemoteSiteFolder=demo.example"
  echo "SupportContact=Exemplo (11) 5555-5555 ou suporte@example.com"
  echo "SigningKey=$signing_key"
} >"$install/versao.ini"
chmod 600 "$install/versao.ini"

old_sum=$(sha256sum <"$fixtures/fake_kestrune_1_0$ext" | cut -c1-64)
new_sum=$(sha256sum <"$client/kestrunen.exe" | cut -c1-64)
show_folder() {
  (cd "$install" && find . -type f | sort | while read -r f; do
    sum=$(sha256sum <"$f" | cut -c1-64)
    case $sum in
      "$old_sum") what="application 1.0 (the old one)" ;;
      "$new_sum") what="application 2.0 (the signed release)" ;;
      *) what=$(head -c 40 "$f" | tr -c '[:print:]' ' ') ;;
    esac
    printf '  %-22s %9s bytes  %s\n' "${f#./}" "$(stat -c %s "$f")" "$what"
  done)
}
echo "demo: FTP server on 127.0.0.1:$port, month $month uses password slot $slot"
echo "demo: installation before the update:"
show_folder

if [ "$mode" = --windows ]; then
  bash tests/wine/demo_windows.sh "$root/build/windows/Versao.exe" "$install"
else
  cp build/linux/versao "$install/versao"
  rc=0
  "$install/versao" </dev/null || rc=$?
  echo "demo: versao exit code $rc"
fi
sleep 0.5
echo "demo: installation after the update:"
show_folder
if [ -f "$install/started.txt" ]; then
  echo "demo: started: $(cat "$install/started.txt")"
else
  echo "demo: nothing was started"
fi
