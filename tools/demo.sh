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
root=$(cd "$(dirname "$0")/.." && pwd)
program=$root/build/tools/demo/demo

# A stop while a step below runs ends that step's whole process group (each runs in a session of
# its own) and the wrapper; $! is set as soon as the step has started.
stop() {
  trap '' INT TERM HUP
  [[ -n ${!:-} ]] && kill -TERM -- "-$!" 2>/dev/null
  wait
  printf '\ndemo: stopped\n' >&2
  exit "$1"
}
trap 'stop 130' INT
trap 'stop 143' TERM
trap 'stop 129' HUP
step() {
  setsid "$@" &
  wait "$!"
}

cd "$root" || exit 1
if [[ ! -f build/build.ninja ]]; then
  echo "demo: installing what the build needs and configuring (first run)"
  step tools/deps.sh || echo "demo: tools/deps.sh failed (run it as root or with sudo)" >&2
  mkdir -p build
  step cmake --preset default -DTOLVANE_WERROR=OFF >build/demo-configure.log 2>&1 ||
    { echo "demo: configuring failed (build/demo-configure.log)" >&2; exit 1; }
fi
[[ -x $program ]] || echo "demo: building the demo's program"
step cmake --build --preset default --target tolvane_demo >/dev/null ||
  { echo "demo: building the demo's program failed (cmake --build --preset default --target tolvane_demo)" >&2; exit 1; }
exec "$program" "$@"
