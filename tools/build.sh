#!/usr/bin/env bash
# Configures and builds one preset (default: "default"). Extra arguments go to cmake --build,
# for example: tools/build.sh asan --target platform_tests
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
preset=${1:-default}
shift || true
cd "$root"
# CI builds the default preset with warnings as errors.
werror=OFF
[[ ${CI:-} == true && $preset == default ]] && werror=ON
cmake --preset "$preset" -DTOLVANE_WERROR=$werror >/dev/null
cmake --build --preset "$preset" "$@"
