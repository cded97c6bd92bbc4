#!/usr/bin/env bash
# One whole session of the real server against a real desktop, on this machine.
#
#   tools/demo.sh                 drives the session with headless Chromium for about 20 seconds
#   tools/demo.sh --interactive   keeps the session up for a person's own browser (Ctrl-C stops)
#   tools/demo.sh --help          the options (--seconds, --fps, --size, --server-ini)
#
# This wrapper answers --help and a wrong option at once and checks the network before anything
# is installed or built, then makes sure the demo's program exists (installing the build's
# packages and configuring on a fresh tree) and hands over to it (build/tools/demo/demo, from
# tools/demo/): the program checks the machine, builds the rest with its progress shown, runs the
# session and ends everything it started on Ctrl-C, SIGTERM or SIGHUP. The options are read by
# one piece of code, tools/demo/DemoOptions.cc: the wrapper compiles it on its own into a small
# checker (a second or two) when a C++ compiler is there.
#
# The demo counts its phases across the wrapper and the program: "phase k of 6".
set -uo pipefail
caller=$PWD
root=$(cd "$(dirname "$0")/.." && pwd)
program=$root/build/tools/demo/demo
phases=6

phase() {
  printf 'demo: phase %d of %d: %s\n' "$1" "$phases" "$2"
}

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

# check_options ARGS...: the options as the demo's program reads them. Returns 0 to go on, else
# 1, and the wrapper ends with $answered (the help printed: 0; a wrong option, named: 2).
# Without a compiler (a machine before its first package install) the program checks them later.
check_options() {
  local checker=$root/build/demo-options
  local sources=("$root/tools/demo/DemoOptions.cc" "$root/tools/demo/OptionsCheck.cc")
  local compiler
  compiler=$(command -v c++ || command -v g++ || command -v clang++) || return 0
  [[ -f ${sources[0]} && -f ${sources[1]} ]] || return 0
  if [[ ! -x $checker || $checker -ot ${sources[0]} || $checker -ot ${sources[1]} ||
    $checker -ot $root/tools/demo/DemoOptions.h ]]; then
    mkdir -p "$root/build"
    { "$compiler" -std=c++17 -O0 -I"$root" "${sources[@]}" -o "$checker.new" &&
      mv "$checker.new" "$checker"; } 2>"$root/build/demo-options.log" || return 0
  fi
  "$checker" "$@"
  case $? in
    0) return 0 ;;
    3) answered=0 ;; # the help, printed
    *) answered=2 ;;
  esac
  return 1
}
answered=0

# The server offers the browser only a non-loopback, non-link-local IPv4 address that is up; the
# program checks it again as the server chooses it.
check_network() {
  command -v ip >/dev/null || return 0
  local usable
  usable=$(ip -4 -o addr show up 2>/dev/null |
    awk '{ split($4, a, "/"); if (a[1] !~ /^127\./ && a[1] !~ /^169\.254\./) print a[1] }')
  [[ -n $usable ]] && return 0
  echo "demo: this machine has no usable network address: the server and the browser connect" \
    "only over a non-loopback IPv4 address that is up (a private one such as 192.168.x.x or" \
    "10.x.x.x will do, link-local 169.254.x.x will not); bring up such an interface and run" \
    "again" >&2
  exit 1
}

check_options "$@" || exit "$answered"
phase 1 "checking the network"
check_network

cd "$root" || exit 1
mkdir -p build
if [[ ! -f build/build.ninja ]]; then
  phase 2 "installing what the build needs and configuring (first run; logs build/demo-deps.log, build/demo-configure.log)"
  step "installing packages" build/demo-deps.log tools/deps.sh ||
    echo "demo: tools/deps.sh failed (build/demo-deps.log; run it as root or with sudo)" >&2
  # A machine that had no compiler before the packages came has one now.
  check_options "$@" || exit "$answered"
  step configuring build/demo-configure.log cmake --preset default -DTOLVANE_WERROR=OFF ||
    { echo "demo: configuring failed (build/demo-configure.log)" >&2; exit 1; }
else
  phase 2 "packages and configuration: done before"
fi
phase 3 "building the demo's program (log: build/demo-program.log)"
if ! step "building the demo's program" build/demo-program.log \
  cmake --build --preset default --target tolvane_demo; then
  tail -n 20 build/demo-program.log >&2
  echo "demo: building the demo's program failed (build/demo-program.log)" >&2
  exit 1
fi
# From the caller's folder, where a relative --server-ini names its file.
cd "$caller" || exit 1
exec "$program" "$@"
