#!/usr/bin/env bash
# Installs what is missing, builds and runs every test. Exits non-zero on any failure.
#   tools/test.sh            the whole suite on the default build
#   tools/test.sh tsan -L platform   one preset, ctest arguments after it
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
preset=${1:-default}
shift || true
"$root/tools/deps.sh"
"$root/tools/build.sh" "$preset"
jobs=$(nproc)
cd "$root"
ctest --preset "$preset" -j "$jobs" --timeout 300 "$@"
