#!/usr/bin/env bash
# Versao.exe under Wine against servers that never stop sending, or never
# answer: blank lines instead of a greeting (the run ends, the application
# kept), a host that drops every SYN (its connect ends at 15 s), a report
# listing that names one file 2,000 times (it is downloaded once), and five
# failing names, two of them listed 2,000 times (three boxes and one that
# counts the rest). Runs inside
# the lane's virtual screen.
set -uo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source "$here/window_helpers.sh"
source "$here/../../scripts/release_manifest.sh"
work=$(mktemp -d "$build/hostile-XXXXXX")
status=0
servers=()
trap 'kill "${servers[@]}" 2>/dev/null' EXIT

openssl ecparam -name prime256v1 -genkey -noout -out "$work/key.pem" 2>/dev/null
signing_key=$(openssl pkey -in "$work/key.pem" -pubout -outform DER | base64 -w0)
old=$build/tests/fake_kestrune_1_0.exe
new=$build/tests/fake_kestrune_2_0.exe

# One release for every row: the new build, a report file, a report file the
# server refuses (busy.fr3) and four the manifest lists but the server lacks
# (gone1.fr3 to gone4.fr3).
web=$work/root/site.example/web
mkdir -p "$web/cliente" "$web/report" "$web/schemas"
cp "$new" "$web/cliente/kestrune.exe" && cp "$new" "$web/cliente/kestrunen.exe"
echo "new report" >"$web/report/a.fr3"
echo "busy" >"$web/report/busy.fr3"
for n in 1 2 3 4; do echo "gone $n" >"$web/report/gone$n.fr3"; done
echo "2.0" >"$web/report/versao.txt"
write_release_manifest "$web" "$work/key.pem" 1
rm "$web/report/gone"?.fr3

serve() {  # LOG [OPTIONS...]: sets $port
  local log=$1; shift
  : >"$log"
  /usr/bin/python3 "$here/../../scripts/demo_ftp_server.py" "$work/root" lane 'Lane12!x' \
    "$log.port" --log "$log" "$@" 2>/dev/null &
  servers+=($!)
  for _ in $(seq 100); do [ -s "$log.port" ] && break; sleep 0.1; done
  port=$(cat "$log.port")
}

install() {  # DIR PORT: Versao.exe beside the old application, its reports unmarked
  mkdir -p "$1/Report" "$1/schemas"
  cp "$build/Versao.exe" "$1/"
  cp "$old" "$1/kestrune.exe"
  echo "old report" >"$1/Report/a.fr3"
  {
    echo "[update]"; echo "ServerHost=127.0.0.1"; echo "ServerPort=$2"; echo "ServerUserName=lane"
    for s in 1 2 3 4 5 6 7 8; do echo "ServerPassword$s=Lane12!x"; done
    echo "RemoteSiteFolder=site.example"
    echo "SupportContact=Exemplo (11) 5555-5555 ou suporte@example.com"
    echo "SigningKey=$signing_key"
  } >"$1/versao.ini"
}

# Runs Versao.exe in DIR answering every box with Enter. With `close`, the
# window is closed once a box has gone and no other follows within a second:
# the error display leaves it open until its user closes it. The close is
# sent again while no box shows, since a loaded machine may lose a key sent
# to a window that is still taking focus. Without, a run that shows boxes
# between downloads is never cut short. Prints "exit N, boxes answered: M,
# S s".
run_answering() {  # DIR close|keep
  local start=$SECONDS close=$2
  (cd "$1" && wine Versao.exe; echo $? >"$1/exit-code") &
  local pid=$! boxes=0 box seen="" window
  while kill -0 $pid 2>/dev/null; do
    if box=$(wait_for_window "Instala nova vers" 1); then
      case " $seen " in *" $box "*) ;; *) seen="$seen $box"; boxes=$((boxes + 1)) ;; esac
      # A box just mapped may not take keys yet: Enter until it is gone.
      xdotool windowfocus --sync "$box" key Return 2>/dev/null || true
      sleep 0.5
      continue
    fi
    [ "$close" = close ] && [ $boxes -gt 0 ] || continue
    window=$(xdotool search --name '^Atualizando' | head -n 1)
    [ -n "$window" ] && xdotool windowfocus --sync "$window" key alt+F4 2>/dev/null
  done
  echo "exit $(cat "$1/exit-code" 2>/dev/null || echo none), boxes answered: $boxes, $((SECONDS - start)) s"
}

row() {  # NAME CONDITION SUMMARY
  if eval "$2"; then echo "wine-e2e: $1: $3"
  else echo "wine-e2e: $1: $3 FAILED"; status=1; fi
}

app_of() { cmp -s "$1/kestrune.exe" "$new" && echo new || echo old; }
started_of() { [ -f "$1/started.txt" ] && tr -d '\r\n' <"$1/started.txt" || echo nothing; }
retr_count() { grep -cxF "RETR $2" "$1"; }

# Blank lines at 40 bytes a second and never a greeting: the reply's line
# limit (1,000) ends it after about 50 s; the read time-out (120 s) would
# end it anyway.
dir=$work/blank-greeting
serve "$work/blank.log" --blank-greeting
install "$dir" "$port"
run=$(run_answering "$dir" close)
seconds=${run##*, }; seconds=${seconds% s}
row "blank lines instead of the greeting" \
  '[ "$(app_of "$dir")" = old ] && [ "$(started_of "$dir")" = nothing ] && [ "$seconds" -lt 150 ] && [[ $run == "exit 0, boxes answered: "[1-9]* ]]' \
  "$run, kestrune.exe $(app_of "$dir"), started: $(started_of "$dir")"

# A server that never answers the connect: a listener whose queue is full
# drops every SYN, as a dead host does. The first connect (the report
# refresh's) ends at its bound of 15 s, where the system's limit is minutes,
# and the refresh's listing then fails the run.
dir=$work/dead-host
/usr/bin/python3 -c '
import socket, sys, time
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(0)
queued = socket.create_connection(listener.getsockname())
open(sys.argv[1], "w").write(str(listener.getsockname()[1]))
time.sleep(3600)' "$work/dead.port" &
servers+=($!)
for _ in $(seq 100); do [ -s "$work/dead.port" ] && break; sleep 0.1; done
install "$dir" "$(cat "$work/dead.port")"
run=$(run_answering "$dir" close)
seconds=${run##*, }; seconds=${seconds% s}
row "a server that never answers the connect" \
  '[ "$(app_of "$dir")" = old ] && [ "$(started_of "$dir")" = nothing ] && [ "$seconds" -ge 14 ] && [ "$seconds" -lt 100 ] && [[ $run == "exit 0, boxes answered: "[1-9]* ]]' \
  "$run, kestrune.exe $(app_of "$dir"), started: $(started_of "$dir")"

# One listed report file named 2,000 times in the listing: fetched once.
dir=$work/repeated-listing
serve "$work/repeated.log" --repeat report/a.fr3:2000
install "$dir" "$port"
run=$(run_answering "$dir" keep)
report=$(cat "$dir/Report/a.fr3" 2>/dev/null)
retr=$(retr_count "$work/repeated.log" a.fr3)
row "a listing that names a.fr3 2,000 times" \
  '[ "$(app_of "$dir")" = new ] && [ "$report" = "new report" ] && [ "$retr" = 1 ] && [[ $run == "exit 0, boxes answered: 0, "* ]]' \
  "$run, kestrune.exe $(app_of "$dir"), Report/a.fr3: $report, RETR a.fr3: $retr times"

# Five names that fail (550: the server lacks four; 451: it refuses
# busy.fr3), two of them listed 2,000 times: three boxes, then one that
# counts the rest, each name asked for once.
dir=$work/box-cap
serve "$work/boxes.log" --repeat report/gone1.fr3:2000 --repeat report/busy.fr3:2000 \
  --repeat report/gone2.fr3:1 --repeat report/gone3.fr3:1 --repeat report/gone4.fr3:1 \
  --refuse busy.fr3:451
install "$dir" "$port"
run=$(run_answering "$dir" keep)
retr_busy=$(retr_count "$work/boxes.log" busy.fr3)
retr_gone=$(retr_count "$work/boxes.log" gone1.fr3)
row "five failing names, two listed 2,000 times" \
  '[ "$(app_of "$dir")" = new ] && [ "$retr_busy" = 1 ] && [ "$retr_gone" -le 1 ] && [[ $run == "exit 0, boxes answered: 4, "* ]]' \
  "$run, kestrune.exe $(app_of "$dir"), RETR busy.fr3: $retr_busy, RETR gone1.fr3: $retr_gone"

[ $status = 0 ] && echo "wine-e2e: hostile servers passed" || echo "wine-e2e: hostile servers FAILED"
rm -rf "$work"
exit $status
