#!/usr/bin/env bash
# The station against the built-in camera simulator, in a throw-away profile:
# a temporary settings folder, state folder (ERROR.LOG, full.jpg) and data
# folder, the camera at 127.0.0.1, a window from 00:00 to 23:59 and a picture
# every minute.
#   scripts/demo.sh <build dir> [program arguments]
set -euo pipefail
build=$1
shift
sim="$build/tools/camera-sim/camera-sim"
[ -x "$sim" ] || { echo "camera simulator not built: $sim" >&2; exit 1; }
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ "${QT_QPA_PLATFORM:-}" != "offscreen" ]; then
  echo "No display found. Run the demo under Xvfb:" >&2
  echo "  xvfb-run -a ./run --demo" >&2
  exit 1
fi

demo=$(mktemp -d "${TMPDIR:-/tmp}/tarvel-demo.XXXXXX")
mkdir -p "$demo/config/Tarvel" "$demo/state" "$demo/data"

"$sim" --ignore-stdin > "$demo/camera-sim.out" 2> "$demo/camera-sim.err" &
sim_pid=$!
cleanup() { kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; }
trap cleanup EXIT INT TERM
port=
for _ in $(seq 1 100); do
  port=$(sed -n 's/^PORT \([0-9][0-9]*\)$/\1/p' "$demo/camera-sim.out" | head -n 1)
  [ -n "$port" ] && break
  sleep 0.05
done
[ -n "$port" ] || { echo "camera simulator did not start" >&2; cat "$demo/camera-sim.err" >&2; exit 1; }

# A free port for the page: the first one from 8180 on that nothing listens on.
free_port() {
  local p
  for p in $(seq "$1" $(($1 + 200))); do
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then
      echo "$p"
      return 0
    fi
  done
  return 1
}
web_port=$(free_port 8180) || { echo "no free port for the page from 8180 on" >&2; exit 1; }

cat > "$demo/config/Tarvel/Tarvel.conf" <<CONF
[Operation]
StartHour=0
StartMinute=0
EndHour=23
EndMinute=59
IntervalMinute=1
IntervalSecond=00

[Settings]
IP=127.0.0.1
IP-Port=$port
RawFlg=1

[DataPath]
PathDataFile=$demo/data

[Web]
Port=$web_port
Bind=127.0.0.1
CONF

echo "tarvel demo: camera simulator on 127.0.0.1:$port"
echo "  pictures:  $demo/data/<yyyymmdd>/"
echo "  log:       $demo/state/Tarvel/ERROR.LOG"
echo "  settings:  $demo/config/Tarvel/Tarvel.conf"
echo "  page:      http://127.0.0.1:$web_port/ (past days: http://127.0.0.1:$web_port/days)"
echo "The countdown starts recording after about 10 s; a picture follows every minute."
status=0
XDG_CONFIG_HOME="$demo/config" XDG_STATE_HOME="$demo/state" "$build/tarvel" "$@" || status=$?
echo "tarvel demo ended; its files stay in $demo"
exit $status
