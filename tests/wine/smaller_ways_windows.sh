#!/usr/bin/env bash
# Versao.exe under Wine taking the smaller ways to the new build, with the
# zstd decoder MinGW built: a patch from the installed build, else the packed
# copy, else the plain kestrunen.exe. Each row serves a release from
# pyftpdlib whose manifest lists frames made with the zstd command-line tool,
# some of them broken, and reads which way was taken from the RETR commands
# the server logged; every row ends updated, with no box and no frame left in
# the installation. Runs inside the lane's virtual screen.
set -uo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source "$here/window_helpers.sh"
source "$here/../../scripts/release_manifest.sh"
work=$(mktemp -d "$build/ways-XXXXXX")
status=0

openssl ecparam -name prime256v1 -genkey -noout -out "$work/key.pem" 2>/dev/null
signing_key=$(openssl pkey -in "$work/key.pem" -pubout -outform DER | base64 -w0)
web=$work/root/site.example/web
client=$web/cliente
mkdir -p "$client" "$work/frames"
old=$build/tests/fake_kestrune_1_0.exe
new=$build/tests/fake_kestrune_2_0.exe
/usr/bin/python3 "$here/../../scripts/demo_ftp_server.py" "$work/root" lane 'Lane12!x' \
  "$work/port" --log "$work/commands.log" 2>/dev/null &
server=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done

# The frames, as a maker makes them. Another base: a build that is not the
# installed one. Longer: the new build and more, which a frame may hold but
# the release's size for kestrunen.exe does not allow; once with that size in
# the frame's header (refused before decoding) and once without (stopped at
# the bound while decoding).
frames=$work/frames
zst() { zstd -q -f -19 "$@" 2>>"$work/zstd.log"; }
cp "$old" "$frames/other-base" && echo "another build" >>"$frames/other-base"
cp "$new" "$frames/longer" && head -c 65536 /dev/zero >>"$frames/longer"
zst --long=27 --patch-from="$old" "$new" -o "$frames/patch" &&
  zst --long=27 --patch-from="$frames/other-base" "$new" -o "$frames/other-base-patch" &&
  zst --long "$new" -o "$frames/packed" &&
  zst --long "$frames/longer" -o "$frames/longer-packed" &&
  zst --long --no-content-size "$frames/longer" -o "$frames/longer-unsized" || {
  echo "wine-e2e: smaller ways: FAILED, zstd could not make the frames"
  kill $server 2>/dev/null
  exit 1
}
garbage() { head -c "$(stat -c %s "$1")" /dev/zero | tr '\0' g; }

patch=kestrunen-1.0-2.0.patch.zst
packed=kestrunen-2.0.exe.zst

# The release of each row: the new build under both names (so the server
# copy is made locally and never fetched), a patch from the installed build
# and the packed copy, listed in a manifest of serial 3; WAYS then changes
# what is listed or served.
release() {  # WAYS
  local lines=()
  rm -rf "${client:?}"/*
  cp "$new" "$client/kestrune.exe" && cp "$new" "$client/kestrunen.exe"
  cp "$frames/packed" "$client/$packed"
  case $1 in
    longer-packed | longer-unsized) cp "$frames/$1" "$client/$packed" ;;
    other-base)
      cp "$frames/other-base-patch" "$client/$patch"
      lines+=("$(way_line "$client/$patch" "$frames/other-base")") ;;
    garbage)
      garbage "$frames/patch" >"$client/$patch"
      lines+=("$(way_line "$client/$patch" "$old")") ;;
    # The bytes would decode into the very build: only the hash refuses them.
    wrong-hash)
      cp "$frames/patch" "$client/$patch"
      lines+=("$(way_line "$client/$patch" "$old" | awk '{ $3 = $4 } 1')") ;;
    *)
      cp "$frames/patch" "$client/$patch"
      lines+=("$(way_line "$client/$patch" "$old")") ;;
  esac
  lines+=("$(way_line "$client/$packed")")
  write_release_manifest_with_ways "$web" "$work/key.pem" 3 "${lines[@]}"
  case $1 in
    missing) rm "$client/$patch" ;;
    cut-off) truncate -s $(($(stat -c %s "$client/$patch") / 2)) "$client/$patch" ;;
    both-broken) echo x >"$client/$patch" && echo y >"$client/$packed" ;;
  esac
}

run_row() {  # NAME WAYS FETCHED(the RETRs of the run but the manifest's, in order)
  local name=$1 install=$work/$2 expected=$3
  release "$2"
  mkdir -p "$install"
  cp "$build/Versao.exe" "$install/"
  cp "$old" "$install/kestrune.exe"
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
  local code app started fetched left
  code=$(cat "$install/exit-code" 2>/dev/null || echo none)
  app=$(cmp -s "$install/kestrune.exe" "$new" && echo new || echo old)
  started=nothing
  [ -f "$install/started.txt" ] && started=$(tr -d '\r\n' <"$install/started.txt")
  fetched=$(sed -n 's/^RETR //p' "$work/commands.log" | grep -v 'release\.manifest' | xargs)
  left=$(cd "$install" && ls | grep -i 'zst' | xargs)
  echo "wine-e2e: $name: exit $code, kestrune.exe $app, started: $started," \
    "fetched: ${fetched:-nothing}, frames left: ${left:-none}, $(cat "$install/boxes")"
  [ "$code" = 0 ] && [ "$app" = new ] && [ "$started" = "kestrune 2.0 started" ] &&
    [ "$fetched" = "$expected" ] && [ -z "$left" ] &&
    grep -qx "boxes answered: 0" "$install/boxes" || status=1
}

# NAME|WAYS|FETCHED
rows=(
  "patch taken|good|$patch"
  "patch missing: packed|missing|$packed"
  "patch cut off: packed|cut-off|$patch $packed"
  "patch listed with another hash: packed|wrong-hash|$patch $packed"
  "patch that does not decode: packed|garbage|$patch $packed"
  "patch and packed broken: plain|both-broken|$patch $packed kestrunen.exe"
  "patch from another base, never fetched: packed|other-base|$packed"
  "packed beyond the listed size, size in its header: plain|longer-packed|$packed kestrunen.exe"
  "packed beyond the listed size, stopped while decoding: plain|longer-unsized|$packed kestrunen.exe"
)
for row in "${rows[@]}"; do
  IFS='|' read -r name ways fetched <<<"$row"
  run_row "$name" "$ways" "$fetched"
done
kill $server 2>/dev/null
[ $status = 0 ] && echo "wine-e2e: smaller ways passed" || echo "wine-e2e: smaller ways FAILED"
rm -rf "$work"
exit $status
