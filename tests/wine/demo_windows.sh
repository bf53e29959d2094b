#!/usr/bin/env bash
# Runs Versao.exe in the demo installation under Wine on a virtual screen,
# saves a screenshot of the window while the new build arrives, and answers
# any box with Enter.
set -euo pipefail
exe=$1 install=$2
build=$(cd "$(dirname "$exe")" && pwd)
export WINEPREFIX=$build/wineprefix-demo WINEDEBUG=-all LC_ALL=C.UTF-8
export WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$build/screenshots"
cp "$exe" "$install/Versao.exe"
here=$(cd "$(dirname "$0")" && pwd)
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  set -u
  wineboot -i >/dev/null 2>&1
  wine reg add "HKCU\\Software\\Wine\\X11 Driver" /v Decorated /t REG_SZ /d N /f >/dev/null 2>&1
  source "'"$here"'/window_helpers.sh"
  (cd "'"$install"'" && wine Versao.exe; echo "demo: Versao.exe exit code $?")&
  runner=$!
  if window=$(wait_for_window "Atualizando vers" 30); then
    # The server sends 1 MB/s: about 2 s in, the new build is half-way.
    sleep 2.1
    import -window root "'"$build"'/screenshots/demo-download.png" &&
      echo "demo: screenshot of the download: '"$build"'/screenshots/demo-download.png"
  fi
  answer_boxes_until_exit $runner
  wineserver -w
'
