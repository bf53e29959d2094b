#!/usr/bin/env bash
# Versao.exe as a user meets it with no settings beside it: exactly one box,
# the settings box, found by its own text (the error box has the same title),
# answered with Enter; then no other box, and exit code 0. Screenshots go to
# build/windows/screenshots.
set -uo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source "$here/window_helpers.sh"
shots=$build/screenshots
mkdir -p "$shots"
folder=$(mktemp -d "$build/gui-XXXXXX")
cp "$build/Versao.exe" "$folder/"
status=0
fail() { echo "wine-gui: FAILED $*"; status=1; }

# The text the settings reader gives for a missing file, as the box shows it.
settings_file="$(winepath -w "$folder")\\versao.ini"
expected="O arquivo de configurações \"$settings_file\" não foi encontrado."$'\r'"A atualização não foi feita."

(cd "$folder" && wine Versao.exe; echo $? >"$folder/exit-code") &
runner=$!
if box=$(wait_for_window 'Instala nova vers' 60); then
  open_box_count "$build" >"$folder/count"
  grep -qx 1 "$folder/count" || fail "open boxes: $(cat "$folder/count"), not 1"
  text=$(box_text "$build")
  if [ "$text" != "$expected" ]; then
    fail "the box does not say the settings file is missing:"
    printf '%s\n' "$text" | tr '\r' '\n' | sed 's/^/  box: /'
    printf '%s\n' "$expected" | tr '\r' '\n' | sed 's/^/  expected: /'
  fi
  import -window root "$shots/settings-box.png" || true
  xdotool windowfocus --sync "$box" key Return 2>/dev/null || true
  for _ in $(seq 100); do
    xdotool getwindowgeometry "$box" >/dev/null 2>&1 || break
    sleep 0.1
  done
  # No box after it, until Versao.exe has ended.
  answer_boxes_until_exit "$runner" >"$folder/boxes"
  grep -qx "boxes answered: 0" "$folder/boxes" || fail "boxes after the settings box: $(cat "$folder/boxes")"
else
  fail "no settings box appeared"
fi
wait $runner
code=$(cat "$folder/exit-code" 2>/dev/null || echo none)
[ "$code" = 0 ] || fail "exit code $code"
if [ $status = 0 ]; then
  echo "wine-gui: the settings box alone, its text read and answered, exit code 0"
fi
rm -rf "$folder"
exit $status
