#!/usr/bin/env bash
# One whole session of the real server against a real desktop, on this machine.
#
#   tools/demo.sh                 drives the session with headless Chromium for about 20 seconds
#   tools/demo.sh --interactive   keeps the session up for a person's own browser (Ctrl-C stops)
#   tools/demo.sh --help          the options (--seconds, --fps, --size, --server-ini)
#
# This wrapper only makes sure the demo's program exists (installing the build's packages and
# configuring on a fresh tree) and hands over to it (build/tools/demo/demo, from tools/demo/): the
# program checks the machine, builds the rest with its progress shown, runs the session and ends
# everything it started on Ctrl-C, SIGTERM or SIGHUP.
set -uo pipefail
caller=$PWD
root=$(cd "$(dirname "$0")/.." && pwd)
program=$root/build/tools/demo/demo

# A stop while a step below runs ends that step's whole process group (each runs in a session of
# its own) and the wrapper. $! too: a stop that comes between a start and `step_pid=$!` still
# finds the step there.
step_pid=
stop() {
  trap '' INT TERM HUP
  local pid
  for pid in $step_pid ${!:-}; do
    kill -TERM -- "-$pid" 2>/dev/null
    kill -TERM "$pid" 2>/dev/null
  done
  wait
  printf '\ndemo: stopped\n' >&2
  exit "$1"
}
trap 'stop 130' INT
trap 'stop 143' TERM
trap 'stop 129' HUP

# step WHAT LOG COMMAND...: runs COMMAND to its end in a session of its own, its output in LOG,
# with a line every 10 s saying how long it has run and, for a build, Ninja's count of steps.
# The wait is the builtin's, which a stop interrupts at once.
step() {
  local what=$1 log=$2 started=$SECONDS ticker
  local next=$((SECONDS + 10))
  shift 2
  setsid "$@" >"$log" 2>&1 &
  step_pid=$!
  while kill -0 "$step_pid" 2>/dev/null; do
    sleep 1 &
    ticker=$!
    wait -n "$step_pid" "$ticker"
    kill "$ticker" 2>/dev/null
    wait "$ticker"
    if ((SECONDS >= next)); then
      awk -v what="$what" -v took=$((SECONDS - started)) '
        /^\[[0-9]+\/[0-9]+\]/ { done = substr($1, 2, length($1) - 2) }
        END { printf "demo: %s: %s%d s so far\n", what, (done == "" ? "" : done " steps, "), took }
      ' "$log"
      next=$((next + 10))
    fi
  done
  wait "$step_pid"
}

cd "$root" || exit 1
mkdir -p build
if [[ ! -f build/build.ninja ]]; then
  echo "demo: installing what the build needs and configuring (first run)"
  step "installing packages" build/demo-deps.log tools/deps.sh ||
    echo "demo: tools/deps.sh failed (build/demo-deps.log; run it as root or with sudo)" >&2
  step configuring build/demo-configure.log cmake --preset default -DTOLVANE_WERROR=OFF ||
    { echo "demo: configuring failed (build/demo-configure.log)" >&2; exit 1; }
fi
[[ -x $program ]] || echo "demo: building the demo's program (log: build/demo-program.log)"
if ! step "building the demo's program" build/demo-program.log \
  cmake --build --preset default --target tolvane_demo; then
  tail -n 20 build/demo-program.log >&2
  echo "demo: building the demo's program failed (build/demo-program.log)" >&2
  exit 1
fi
# From the caller's folder, where a relative --server-ini names its file.
cd "$caller" || exit 1
exec "$program" "$@"
