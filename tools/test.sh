#!/usr/bin/env bash
# Installs what is missing, builds and runs every test. Exits non-zero on any failure.
#   tools/test.sh            the whole suite on the default build
#   tools/test.sh tsan -L platform   one preset, ctest arguments after it
# A test that cannot run here (most often: it needs root for a private network namespace) skips
# itself and CTest counts it as passed; the end of the run names how many did and why.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
preset=${1:-default}
shift || true
"$root/tools/deps.sh"
"$root/tools/build.sh" "$preset"
jobs=$(nproc)
cd "$root"
status=0
ctest --preset "$preset" -j "$jobs" --timeout 300 "$@" || status=$?

build=build
[[ $preset == default ]] || build=build-$preset
"$root/tools/test-skips.sh" "$build/Testing/Temporary/LastTest.log" || true
exit "$status"
