#!/usr/bin/env bash
# Runs the checks of .clang-tidy over every source file of the project.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/setup.sh" test
cd "$top"
cmake --preset tidy >/dev/null
git ls-files '*.cpp' | grep -v '^tests/layering_fixture/' |
  xargs -P "$(nproc)" -n 4 clang-tidy-14 -p build/tidy --quiet
