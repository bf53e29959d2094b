#!/usr/bin/env bash
# Versao.exe as a user meets it: the window, and with no settings beside it the
# settings box, answered with Enter. Screenshots go to build/windows/screenshots.
set -uo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source "$here/window_helpers.sh"
shots=$build/screenshots
mkdir -p "$shots"
folder=$(mktemp -d "$build/gui-XXXXXX")
cp "$build/Versao.exe" "$folder/"
status=0

(cd "$folder" && wine Versao.exe; echo $? >"$folder/exit-code") &
runner=$!
if box=$(wait_for_window 'Instala nova vers' 60); then
  sleep 1
  import -window root "$shots/settings-box.png" || true
  xdotool windowfocus --sync "$box" key Return 2>/dev/null || true
else
  echo "wine-gui: FAILED no settings box appeared"; status=1
fi
wait $runner
code=$(cat "$folder/exit-code" 2>/dev/null || echo none)
if [ "$code" = 0 ] && [ $status = 0 ]; then
  echo "wine-gui: settings box shown and answered, exit code 0"
else
  echo "wine-gui: FAILED (exit code $code)"; status=1
fi
rm -rf "$folder"
exit $status
