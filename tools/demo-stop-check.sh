#!/usr/bin/env bash
# Stops tools/demo.sh at random moments and checks that each stop ends everything it started and
# that the demo goes no further. Run by hand (each run takes up to a minute, too slow for CI):
#
#   tools/demo-stop-check.sh [runs]     (default 20; the signals take turns: SIGINT, SIGTERM, SIGHUP)
#
# The stops come 0 to 60 s after the start. Runs alternate between --interactive and the driven session. SIGINT goes to the demo's whole
# process group, as Ctrl-C in its terminal sends it; SIGTERM and SIGHUP go to the demo's process
# alone, as kill sends them. A run passes when the demo ends within 20 s with 128 + the signal's
# number, prints nothing after its "stopping" line but its end, and no process that carries the
# run's mark in its environment is left. Output and a line per run; exit 0 when every run passed.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-20}
signals=(INT TERM HUP)
logs=$(mktemp -d "${TMPDIR:-/tmp}/demo-stops.XXXXXX")
set -m  # each demo in a process group of its own, with SIGINT at its default

# Processes whose environment carries the mark.
marked() {
  local environ pid
  for environ in /proc/[0-9]*/environ; do
    pid=${environ#/proc/}
    pid=${pid%/environ}
    { tr '\0' '\n' <"$environ"; } 2>/dev/null | grep -qx "DEMO_STOP_MARK=$1" && echo "$pid"
  done
}

# Builds once, so the first runs do not stop only builds.
"$root/tools/demo.sh" --help >/dev/null || exit 1
"$root/tools/build.sh" default --target tolvane_server signal_agent telemetry_service launcher \
  >/dev/null || exit 1

failed=0
for ((i = 0; i < runs; i++)); do
  sig=${signals[i % 3]}
  mode=()
  ((i % 2)) && mode=(--interactive)
  mark=run$i.$RANDOM$RANDOM
  # 0 .. 59.9 s: checks, build, desktop, stand-ins, server, browser and session all get stops.
  delay=$(awk -v r="$RANDOM" 'BEGIN { printf "%.1f", r % 600 / 10 }')
  log=$logs/run$i.log
  DEMO_STOP_MARK=$mark "$root/tools/demo.sh" "${mode[@]}" --seconds 60 >"$log" 2>&1 &
  demo=$!
  sleep "$delay"
  before=$(wc -l <"$log")
  if [[ $sig == INT ]]; then kill -INT -- "-$demo"; else kill -"$sig" "$demo"; fi
  code=timeout
  for _ in $(seq 200); do
    if ! kill -0 "$demo" 2>/dev/null; then
      wait "$demo"
      code=$?
      break
    fi
    sleep 0.1
  done
  [[ $code == timeout ]] && kill -KILL -- "-$demo" 2>/dev/null
  sleep 0.5  # what a kill left would still show now
  left=$(marked "$mark" | tr '\n' ' ')
  want=$((128 + $(kill -l "$sig")))
  # Lines after the signal other than the stop's own are the demo going on.
  went_on=$(tail -n +"$((before + 1))" "$log" | grep -v -e '^$' -e '^demo: stopp' -e '^ *[0-9.]*s  ' |
    head -3 | tr '\n' '|')
  verdict=ok
  [[ $code == "$want" && -z $left && -z $went_on ]] || { verdict=FAILED; failed=$((failed + 1)); }
  last=$(grep -v -e '^$' -e '^ *[0-9.]*s  ' -e '^demo: stopp' "$log" | tail -1)
  printf '%2d %-4s after %4ss %-13s exit %-7s left: %-10s went on: %-6s %s  (last step: %s)\n' \
    "$i" "$sig" "$delay" "${mode[*]:-driven}" "$code" "${left:-none}" "${went_on:-no}" "$verdict" \
    "${last:0:60}"
  [[ -n $left ]] && kill -KILL $left 2>/dev/null
done
echo "$((runs - failed)) of $runs stops clean; logs in $logs"
((failed == 0))
