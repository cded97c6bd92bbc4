#!/usr/bin/env bash
# Configures and builds one preset (default: "default"). Extra arguments go to cmake --build,
# for example: tools/build.sh asan --target platform_tests
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
preset=${1:-default}
shift || true
cd "$root"
# CI builds the default preset with warnings as errors (clang-tsa always does).
configure=()
if [[ $preset == default ]]; then
  configure=(-DTOLVANE_WERROR=OFF)
  [[ ${CI:-} == true ]] && configure=(-DTOLVANE_WERROR=ON)
fi
cmake --preset "$preset" "${configure[@]}" >/dev/null
cmake --build --preset "$preset" "$@"
