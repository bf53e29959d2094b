#!/usr/bin/env bash
# The Windows lane: the cross-built test suites and Versao.exe under Wine, in a
# fresh prefix inside the build folder, on a virtual X screen.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$PWD/build/windows
export WINEPREFIX=$build/wineprefix WINEDEBUG=-all LC_ALL=C.UTF-8 WINEDLLOVERRIDES="mscoree,mshtml="
rm -rf "$WINEPREFIX"
mkdir -p "$build/screenshots"

xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  set -e
  wineboot -i >/dev/null 2>&1
  # Title bars in screenshots: no window manager runs on the virtual screen.
  wine reg add "HKCU\\Software\\Wine\\X11 Driver" /v Decorated /t REG_SZ /d N /f >/dev/null 2>&1
  status=0
  # A suite that Wine ends before it prints a line (seen once under load, in
  # 0.02 s) runs once more; a test that fails for its own reason fails twice.
  ctest --test-dir "'"$build"'" --output-on-failure -j 2 --repeat until-pass:2 || status=1
  bash tests/wine/gui_checks.sh "'"$build"'" || status=1
  bash tests/wine/e2e_windows.sh "'"$build"'" || status=1
  bash tests/wine/hostile_windows.sh "'"$build"'" || status=1
  bash tests/wine/smaller_ways_windows.sh "'"$build"'" || status=1
  bash tests/wine/steering_windows.sh "'"$build"'" || status=1
  bash tests/wine/tool_windows.sh "'"$build"'" || status=1
  bash tests/wine/field_windows.sh "'"$build"'" || status=1
  wineserver -w
  exit $status
'
