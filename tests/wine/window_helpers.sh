# Helpers for driving Versao.exe under Wine with xdotool (sourced).

# The application window that carries the task bar button has the boxes'
# title but no size: a window counts only with a real width.
wait_for_window() {  # NAME [SECONDS] -> prints the window id
  local deadline=$((SECONDS + ${2:-60})) id width
  while [ $SECONDS -lt $deadline ]; do
    for id in $(xdotool search --onlyvisible --name "$1" 2>/dev/null); do
      width=$(xdotool getwindowgeometry --shell "$id" 2>/dev/null | sed -n 's/^WIDTH=//p')
      if [ -n "$width" ] && [ "$width" -gt 50 ]; then echo "$id"; return 0; fi
    done
    sleep 0.3
  done
  return 1
}

# Presses Enter on every box ("Instala nova versão") until PID exits; prints
# each box's count. Boxes are screenshotted first when SHOTS is set.
answer_boxes_until_exit() {  # PID
  local pid=$1 box n=0
  while kill -0 "$pid" 2>/dev/null; do
    if box=$(wait_for_window "Instala nova vers" 1); then
      n=$((n + 1))
      sleep 0.5
      [ -n "${SHOTS:-}" ] && import -window root "$SHOTS/box-$n.png"
      xdotool windowfocus --sync "$box" key Return 2>/dev/null || true
      # The same box must not be counted twice while it closes.
      for _ in $(seq 50); do
        xdotool getwindowgeometry "$box" >/dev/null 2>&1 || break
        sleep 0.1
      done
    fi
  done
  echo "boxes answered: $n"
}

# What a box says, which xdotool cannot read: the text of the open box titled
# "Instala nova versão", as the box holds it (lines apart by "\r"); fails
# when no such box is open. BUILD is the Windows build folder.
box_text() {  # BUILD
  wine "$1/tests/box_text.exe" "Instala nova versão"
}

# How many message boxes are open, whatever their titles.
open_box_count() {  # BUILD
  wine "$1/tests/box_text.exe" count
}
