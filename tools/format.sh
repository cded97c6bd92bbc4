#!/usr/bin/env bash
# Formats every tracked C and C++ file with the root .clang-format.
#   tools/format.sh          rewrites the files in place
#   tools/format.sh --check  changes nothing; fails if any file is not formatted (CI runs this)
set -euo pipefail
cd "$(dirname "$0")/.."
mode=(-i)
[[ ${1:-} == --check ]] && mode=(--dry-run -Werror)
git ls-files -z '*.c' '*.cc' '*.cpp' '*.h' | xargs -0 -r clang-format "${mode[@]}"
