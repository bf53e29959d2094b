#!/usr/bin/env bash
# Builds the Windows products stripped and packs them for the installers:
# dist/versao-VERSION-windows.zip with Versao.exe, versao-tool.exe, an example
# versao.ini and INSTALL.txt. With a code-signing certificate both executables
# are Authenticode-signed with osslsigncode and checked with
# "osslsigncode verify" before they are packed.
#
# usage: scripts/release.sh [--pfx FILE | --cert CERT.pem --key KEY.pem]
#                           [--build-dir DIR] [--out DIR]
#   --pfx FILE         certificate and key in PKCS#12; its password, if any,
#                      in the environment variable VERSAO_SIGN_PASSWORD
#   --cert/--key       PEM certificate (chain) and its unencrypted private key
#   --build-dir DIR    an existing Windows build to pack (default: the
#                      "windows" preset, built here with only the products)
#   --out DIR          where the zip goes (default: dist)
set -euo pipefail
pfx= cert= key= build= out=
# Paths are the caller's, taken before the script moves to the sources.
while [ $# -gt 0 ]; do
  case $1 in
    --pfx) pfx=$(realpath -m "$2"); shift 2 ;;
    --cert) cert=$(realpath -m "$2"); shift 2 ;;
    --key) key=$(realpath -m "$2"); shift 2 ;;
    --build-dir) build=$(realpath -m "$2"); shift 2 ;;
    --out) out=$(realpath -m "$2"); shift 2 ;;
    -h|--help) sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "release: unknown argument $1 (--help)" >&2; exit 2 ;;
  esac
done
cd "$(dirname "$0")/.."
out=${out:-dist}
if { [ -n "$cert" ] && [ -z "$key" ]; } || { [ -z "$cert" ] && [ -n "$key" ]; }; then
  echo "release: --cert and --key go together" >&2; exit 2
fi
if [ -n "$pfx" ] && [ -n "$cert" ]; then
  echo "release: either --pfx or --cert/--key" >&2; exit 2
fi

version=$(sed -n 's/^project(Versao VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
if [ -z "$build" ]; then
  build=build/windows
  cmake --preset windows >/dev/null
  cmake --build --preset windows --target Versao versao-tool
fi
for exe in Versao.exe versao-tool.exe; do
  [ -f "$build/$exe" ] || { echo "release: no $build/$exe" >&2; exit 1; }
done

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
for exe in Versao.exe versao-tool.exe; do
  x86_64-w64-mingw32-strip -o "$stage/$exe" "$build/$exe"
done

if [ -n "$pfx$cert" ]; then
  # The trust anchors for the check: the system's, and the certificate
  # itself, so that a self-signed one (a test, an in-house CA) verifies too.
  cat /etc/ssl/certs/ca-certificates.crt >"$stage/ca.pem" 2>/dev/null || : >"$stage/ca.pem"
  if [ -n "$pfx" ]; then
    # The password travels through a pipe, never on a command line.
    printf '%s' "${VERSAO_SIGN_PASSWORD-}" |
      openssl pkcs12 -in "$pfx" -nokeys -passin stdin >>"$stage/ca.pem" 2>/dev/null
    signer=(-pkcs12 "$pfx" -readpass /dev/stdin)
  else
    cat "$cert" >>"$stage/ca.pem"
    signer=(-certs "$cert" -key "$key")
  fi
  for exe in Versao.exe versao-tool.exe; do
    printf '%s' "${VERSAO_SIGN_PASSWORD-}" |
      osslsigncode sign "${signer[@]}" -h sha256 -n "Versao" \
        -in "$stage/$exe" -out "$stage/$exe.signed" >/dev/null
    mv "$stage/$exe.signed" "$stage/$exe"
    osslsigncode verify -CAfile "$stage/ca.pem" -in "$stage/$exe" >"$stage/verify.log" 2>&1 || {
      cat "$stage/verify.log" >&2
      echo "release: the signature of $exe does not verify" >&2
      exit 1
    }
    echo "release: signed and verified $exe"
  done
  rm -f "$stage/ca.pem" "$stage/verify.log"
fi

cat >"$stage/versao.ini" <<'INI'
; Settings of the updater, beside Versao.exe. UTF-8, one Key=value a line.
; Run "versao-tool protect versao.ini" right after writing this file.
[update]
ServerHost=ftp.example.com
ServerPort=21
ServerUserName=abcdefghij
ServerPassword1=...
ServerPassword2=...
ServerPassword3=...
ServerPassword4=...
ServerPassword5=...
ServerPassword6=...
ServerPassword7=...
ServerPassword8=...
RemoteSiteFolder=example.com
SupportContact=Name (11) 5555-5555 ou suporte@example.com
SigningKey=the line that "versao-tool keygen" printed
INI
cat >"$stage/INSTALL.txt" <<'TXT'
Versao VERSION for Windows

1. Copy Versao.exe and versao.ini into the application's folder, beside
   kestrune.exe. versao-tool.exe is for the installer and for support; it
   need not stay on the customer's computer.
2. Fill in versao.ini: the FTP server and account, the eight month
   passwords, RemoteSiteFolder, SupportContact and the SigningKey printed by
   "versao-tool keygen" when the maker's key was made.
3. In the installer, right after writing versao.ini, in its folder:
     versao-tool protect versao.ini
     versao-tool check versao.ini
   "protect" turns the passwords into DPAPI blobs of this computer; "check"
   exits 0 when the file is complete and protected.
4. To see what an update will meet from this computer:
     versao-tool doctor versao.ini
TXT
sed -i "s/VERSION/$version/" "$stage/INSTALL.txt"
for text in versao.ini INSTALL.txt; do sed -i 's/$/\r/' "$stage/$text"; done

mkdir -p "$out"
zip_path=$(cd "$out" && pwd)/versao-$version-windows.zip
rm -f "$zip_path"
(cd "$stage" && zip -q -X "$zip_path" Versao.exe versao-tool.exe versao.ini INSTALL.txt)
echo "release: wrote $zip_path"
