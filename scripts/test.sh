#!/usr/bin/env bash
# Builds and runs every test twice, with warnings as errors: g++ (preset gcc), then clang with the
# address and undefined-behaviour sanitizers (preset asan).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/setup.sh"
jobs=$(nproc)
cd "$top"

run_build() {
  local preset=$1
  cmake --preset "$preset" -DROMWRITE_WERROR=ON >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
}

run_build gcc
# romwrite on QEMU's PCs, with a static g++ build of its own.
bash "$top/scripts/guest_test.sh"
run_build asan
