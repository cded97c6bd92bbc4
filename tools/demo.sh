#!/usr/bin/env bash
# One whole session of the real server against a real desktop, on this machine.
#
#   tools/demo.sh                 drives the session with headless Chromium for about 20 seconds
#   tools/demo.sh --interactive   keeps the session up for a person's own browser (Ctrl-C stops)
#   options: --seconds N (length of the driven session), --fps 30|60, --size WxH (the desktop)
#
# It installs what is missing (tools/deps.sh), builds, and starts in a private folder: an Xvfb
# display with an xterm and a clock, a PulseAudio null sink playing a tone, the stand-in telemetry
# service, the stand-in signalling agent (which serves the browser client page and relays between
# it and the server), and the stand-in launcher, which starts TolvaneServer.exe; the stand-in
# video module captures the display and the stand-in vhubctl.dll replays input into it. It stops
# everything it started, also on Ctrl-C, and leaves only build/demo/ (a PNG of a decoded frame
# and the logs).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

interactive=0
seconds=20
fps=30
size=1280x720
usage() {
  echo "usage: tools/demo.sh [--interactive] [--seconds N] [--fps 30|60] [--size WxH]" >&2
  exit 2
}
while [[ $# -gt 0 ]]; do
  case $1 in
    --interactive) interactive=1 ;;
    --seconds) [[ ${2:-} =~ ^[0-9]+$ && $2 -ge 5 ]] || usage; seconds=$2; shift ;;
    --fps) [[ ${2:-} == 30 || ${2:-} == 60 ]] || usage; fps=$2; shift ;;
    --size) [[ ${2:-} =~ ^[0-9]{3,4}x[0-9]{3,4}$ ]] || usage; size=$2; shift ;;
    -h | --help) usage ;;
    *) usage ;;
  esac
  shift
done
width=${size%x*}
height=${size#*x}

say() { printf 'demo: %s\n' "$*"; }
fail() {
  printf 'demo: %s\n' "$*" >&2
  exit 1
}

# --- packages, programs and ports -------------------------------------------------------------
if ! "$root/tools/deps.sh"; then
  say "could not install the Debian packages it needs (tools/deps.sh failed; run it as root or with sudo)"
fi
missing=()
need() { command -v "$1" >/dev/null 2>&1 || missing+=("$1 (Debian package $2)"); }
need Xvfb xvfb
need xterm xterm
need xclock x11-apps
need xsetroot x11-xserver-utils
need pulseaudio pulseaudio
need pacat pulseaudio-utils
need gst-launch-1.0 gstreamer1.0-tools
need chromium chromium
need ss iproute2
need pgrep procps
need setsid util-linux
if [[ ${#missing[@]} -gt 0 ]]; then
  for m in "${missing[@]}"; do printf 'demo: missing %s\n' "$m" >&2; done
  fail "install what is missing (tools/deps.sh does it as root) and run again"
fi

port_owner() { ss -Hltnp "sport = :$1" 2>/dev/null | sed -n 's/.*users:(("\([^"]*\)".*/\1/p' | head -1; }
for entry in "9002 the signalling agent" "18307 the telemetry service"; do
  port=${entry%% *}
  if [[ -n $(ss -Hltn "sport = :$port" 2>/dev/null) ]]; then
    owner=$(port_owner "$port")
    fail "port $port (${entry#* }) is taken${owner:+ by $owner}: stop that program or free the port"
  fi
done

# --- build ------------------------------------------------------------------------------------
out="$root/build/demo"
mkdir -p "$out"
say "building (log: build/demo/build.log)"
if ! "$root/tools/build.sh" default --target tolvane_server tolvane_signal_client tolvane_audio \
  tolvane_cursor tolvane_input tolvane_padrelay TolvaneData tolvane_video_standin vhubctl \
  launcher signal_agent telemetry_service >"$out/build.log" 2>&1; then
  tail -n 20 "$out/build.log" >&2
  fail "the build failed (whole log: build/demo/build.log)"
fi
bin="$root/build/bin"

# --- the private folder and the clean-up ------------------------------------------------------
run=$(mktemp -d "${TMPDIR:-/tmp}/tolvane-demo.XXXXXX") || fail "cannot make a private folder"
groups=()  # process groups started, in order
cleanup() {
  trap - EXIT INT TERM
  exec 7>&- 8>&- 9>&- 2>/dev/null
  local i
  for ((i = ${#groups[@]} - 1; i >= 0; i--)); do kill -TERM -- "-${groups[i]}" 2>/dev/null; done
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    local alive=0
    for g in "${groups[@]}"; do kill -0 -- "-$g" 2>/dev/null && alive=1; done
    [[ $alive == 0 ]] && break
    sleep 0.2
  done
  for g in "${groups[@]}"; do kill -KILL -- "-$g" 2>/dev/null; done
  wait 2>/dev/null
  mkdir -p "$out/logs"
  cp "$run"/*.out "$run"/*.err "$out/logs/" 2>/dev/null
  cp -r "$run/bin/log" "$out/logs/server-log" 2>/dev/null
  rm -rf "$run"
}
trap cleanup EXIT
trap 'echo; say "stopping"; exit 130' INT TERM

# start <name> <command...>: runs it in a process group of its own, output in $run/<name>.out/.err,
# input from $run/<name>.in when that exists (a background command's input is otherwise empty).
start() {
  local name=$1
  shift
  local input=/dev/null
  [[ -p $run/$name.in ]] && input=$run/$name.in
  setsid "$@" <"$input" >"$run/$name.out" 2>"$run/$name.err" &
  groups+=("$!")
}
# wait_for <file> <extended regex> <seconds>: true once a line of the file matches.
wait_for() {
  local deadline=$((SECONDS + $3))
  while ((SECONDS < deadline)); do
    grep -Eq -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.2
  done
  return 1
}
alive() { kill -0 "$1" 2>/dev/null; }

mkdir -p "$run/bin" "$run/platform" "$run/home" "$run/pulse" "$run/chromium/tmp"
chmod 700 "$run/pulse"
cp "$bin"/TolvaneServer.exe "$bin"/*.dll "$bin"/Launcher.exe "$bin"/SignalAgent.exe \
  "$bin"/TelemetryService.exe "$run/bin/" || fail "the programs are not in build/bin"
cd "$run" || fail "cannot enter $run"  # what the programs write in their current folder stays here
export TOLVANE_PLATFORM_ROOT="$run/platform"
export HOME="$run/home"
export XDG_RUNTIME_DIR="$run/pulse"
export PULSE_SERVER="unix:$run/pulse/native"
export TMPDIR="$run/chromium/tmp"

# The machine the server sees: its display modes and its settings.
{
  echo "current $width $height 60"
  echo "mode $width $height 60"
  echo "mode 1024 576 60"
  echo "mode 640 360 60"
} >"$run/platform/display.cfg"
secret=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
cat >"$run/bin/Server.ini" <<EOF
[config]
retryTimes=4
videomode=$([[ $fps == 60 ]] && echo 1 || echo 2)
stunServer=127.0.0.1
OmrixVersion=0
OmrixTestHost=127.0.0.1
OmrixSignSecret=$secret
EOF

# --- the desktop ------------------------------------------------------------------------------
start xvfb Xvfb -displayfd 1 -screen 0 "${width}x${height}x24" -nolisten tcp
wait_for "$run/xvfb.out" '^[0-9]+$' 10 || fail "Xvfb did not start (build/demo/logs/xvfb.err)"
export DISPLAY=":$(head -1 "$run/xvfb.out")"
xsetroot -solid '#1d3557' 2>/dev/null
start xterm xterm -geometry 90x24+40+40 -fa 'DejaVu Sans Mono' -fs 13 -bg '#f1faee' -fg black \
  -T Tolvane -e bash --norc --noprofile -i
start xclock xclock -geometry 220x220+$((width - 260))+40 -update 1
start pulseaudio pulseaudio -n --daemonize=no --exit-idle-time=-1 --disable-shm=yes \
  -L module-null-sink -L "module-native-protocol-unix auth-anonymous=1 socket=$run/pulse/native"
for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.2; done
pactl info >/dev/null 2>&1 || fail "PulseAudio did not start (build/demo/logs/pulseaudio.err)"
start tone bash -c "gst-launch-1.0 -q audiotestsrc is-live=true wave=sine freq=440 volume=0.3 \
  ! audio/x-raw,format=S16LE,rate=48000,channels=2 ! fdsink fd=1 \
  | pacat --raw --format=s16le --rate=48000 --channels=2 --latency-msec=40"

# --- the stand-ins and the server -------------------------------------------------------------
# Each of these reads its commands from a pipe that stays open here (opened read-write first, so
# that neither side waits for the other).
mkfifo "$run/telemetry.in" "$run/agent.in" "$run/launcher.in"
exec 9<>"$run/telemetry.in" 8<>"$run/agent.in" 7<>"$run/launcher.in"
start telemetry "$run/bin/TelemetryService.exe" --secret "$secret" --address 127.0.0.1 \
  --port 18307
wait_for "$run/telemetry.out" '^listening' 10 ||
  fail "the telemetry service did not start (build/demo/logs/telemetry.err)"
start agent "$run/bin/SignalAgent.exe" --relay "$root/outside/client" --size "$size" \
  --fps "$fps"
wait_for "$run/agent.out" '^listening' 10 || fail "the agent did not start (build/demo/logs/agent.err)"
start launcher "$run/bin/Launcher.exe" "$run/bin/TolvaneServer.exe"
launcher=${groups[-1]}
server=""
for _ in $(seq 50); do
  server=$(pgrep -P "$launcher" | head -1)
  [[ -n $server ]] && break
  sleep 0.1
done
[[ -n $server ]] || fail "the launcher did not start the server (build/demo/logs/launcher.err)"
if ! wait_for "$run/agent.out" 'sent .*submit_sk' 20; then
  if grep -q 'server exited' "$run/launcher.out"; then
    fail "the server ended at start: $(grep -m1 'server exited' "$run/launcher.out") (build/demo/logs/launcher.out)"
  fi
  fail "the server did not reach the agent in 20 s (build/demo/logs/launcher.out)"
fi
# The launcher hands over its session key, as it does after every start.
echo "key $(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')" >&7
say "server $server is up; display $DISPLAY (${width}x${height}), ${fps} frames a second"

# --- what the page reports --------------------------------------------------------------------
stats=""
field() { sed -n "s/.*\"$1\":\(\"[^\"]*\"\|[^,}]*\).*/\1/p" <<<"$stats" | tr -d '"'; }
clk=$(getconf CLK_TCK)
last_cpu=0
last_bytes=0
last_t=$SECONDS
peak_rss=0
cpu_ticks() { awk '{print $14 + $15}' "/proc/$server/stat" 2>/dev/null || echo 0; }
rss_kb() { awk '/^VmRSS/ {print $2}' "/proc/$server/status" 2>/dev/null || echo 0; }
status_line() {
  stats=$(grep '"type":"stats"' "$run/agent.out" | tail -1)
  local ticks bytes rss now dt cpu mbit
  ticks=$(cpu_ticks)
  rss=$(rss_kb)
  now=$SECONDS
  dt=$((now - last_t > 0 ? now - last_t : 1))
  cpu=$(((ticks - last_cpu) * 100 / clk / dt))
  bytes=$(field videoBytes)
  bytes=${bytes:-0}
  mbit=$(awk -v b=$((bytes - last_bytes)) -v t=$dt 'BEGIN {printf "%.2f", b * 8 / t / 1e6}')
  last_cpu=$ticks
  last_bytes=$bytes
  last_t=$now
  ((rss > peak_rss)) && peak_rss=$rss
  printf '%3ds  frames %s (%sx%s)  %s fps  %s Mbit/s  rtt %s ms  audio %s pkts  data in %s out %s  server %s MB %s%% cpu\n' \
    "$1" "$(field framesDecoded)" "$(field frameWidth)" "$(field frameHeight)" \
    "$(field framesPerSecond)" "$mbit" "$(field rttMs)" "$(field audioPackets)" \
    "$(field dcIn)" "$(field dcOut)" "$((rss / 1024))" "$cpu"
}
page() { echo "page $1" >&8; }

if [[ $interactive == 1 ]]; then
  cat <<EOF
demo: the session is up. Open http://127.0.0.1:9002/ in a browser on this machine; your keyboard
      and mouse drive the xterm, and the cursor shape follows.
demo: from another machine: ssh -L 9002:127.0.0.1:9002 $(id -un)@$(hostname -f 2>/dev/null || hostname)
      and open http://127.0.0.1:9002/ there (the media itself flows over UDP to this machine's
      addresses, so they must be reachable from that machine). Ctrl-C stops everything.
EOF
  t=0
  while alive "$server"; do
    sleep 1
    t=$((t + 1))
    grep -q '"type":"stats"' "$run/agent.out" && status_line "$t"
  done
  fail "the server ended: $(grep -m1 'server exited' "$run/launcher.out")"
fi

# --- the driven session -----------------------------------------------------------------------
start chromium chromium --headless=new --no-sandbox --disable-gpu --disable-dev-shm-usage \
  --no-first-run --no-default-browser-check --disable-extensions --mute-audio \
  --autoplay-policy=no-user-gesture-required --user-data-dir="$run/chromium" \
  --window-size="$width,$((height + 40))" http://127.0.0.1:9002/
chromium_group=${groups[-1]}
say "headless Chromium opened http://127.0.0.1:9002/"
if ! wait_for "$run/agent.out" '"dcOpen":true.*"framesDecoded":[1-9]|"framesDecoded":[1-9].*"dcOpen":true' 30; then
  fail "the browser got no picture in 30 s (see build/demo/logs: agent.out, launcher.out)"
fi

line="echo Hello from the browser, typed through Tolvane"
png="$out/frame.png"
t=0
while ((t < seconds)); do
  case $t in
    0) page '{"type":"click","fx":0.3,"fy":0.3}' ;;
    1) page "{\"type\":\"type-text\",\"text\":\"$line\\n\"}" ;;
  esac
  # The pointer walks across the picture.
  page "{\"type\":\"move\",\"fx\":0.$((20 + t * 3 % 70)),\"fy\":0.$((30 + t * 7 % 60))}"
  sleep 1
  t=$((t + 1))
  status_line "$t"
  alive "$server" || fail "the server ended: $(grep -m1 'server exited' "$run/launcher.out")"
done

# A frame the browser decoded, with the typed line on it.
before=$(grep -c '"type":"snapshot"' "$run/agent.out")
page '{"type":"snapshot","png":true}'
for _ in $(seq 50); do
  (($(grep -c '"type":"snapshot"' "$run/agent.out") > before)) && break
  sleep 0.1
done
grep '"type":"snapshot"' "$run/agent.out" | tail -1 |
  sed -n 's/.*"png":"data:image\/png;base64,\([^"]*\)".*/\1/p' | base64 -d >"$png" 2>/dev/null
[[ -s $png ]] || rm -f "$png"

# The page closes: the server ends the session; then the launcher closes the server.
kill -TERM -- "-$chromium_group" 2>/dev/null
ended="no"
wait_for "$run/agent.out" 'ice_close' 20 && ended="yes"
echo close >&7
exit_line=""
wait_for "$run/launcher.out" '^server exited' 15 && exit_line=$(grep -m1 '^server exited' "$run/launcher.out")

stats=$(grep '"type":"stats"' "$run/agent.out" | tail -1)
reports=$(grep -c '^report ' "$run/telemetry.out")
echo
say "summary"
printf '  frames decoded   %s at %sx%s\n' "$(field framesDecoded)" "$(field frameWidth)" "$(field frameHeight)"
printf '  audio packets    %s\n' "$(field audioPackets)"
printf '  data channel     %s records in (cursor), %s out (input)\n' "$(field dcIn)" "$(field dcOut)"
printf '  server peak RSS  %s MB\n' "$((peak_rss / 1024))"
printf '  telemetry        %s logins, %s reports\n' "$(grep -c '^login ok' "$run/telemetry.out")" "$reports"
printf '  page closed      session ended on the server: %s\n' "$ended"
printf '  launcher close   %s\n' "${exit_line:-the server did not end in 15 s}"
if [[ -f $png ]]; then
  printf '  decoded frame    build/demo/frame.png\n'
else
  printf '  decoded frame    none (the page returned no picture)\n'
fi
printf '  logs             build/demo/logs/\n'
[[ $exit_line == "server exited 0" && $ended == yes && -f $png ]]
