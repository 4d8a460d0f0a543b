#!/usr/bin/env bash
# Builds and runs every test twice: g++ with warnings as errors, then clang with the address and
# undefined-behaviour sanitizers.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/setup.sh"
jobs=$(nproc)

run_build() {
  local dir=$1; shift
  cmake -S "$top" -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure
}

run_build "$top/build/gcc" -DCMAKE_CXX_COMPILER=g++ -DCMAKE_BUILD_TYPE=RelWithDebInfo
# romwrite on QEMU's PCs, with a static g++ build of its own.
bash "$top/scripts/guest_test.sh"
run_build "$top/build/asan" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
  -DROMWRITE_SANITIZE=ON -DROMWRITE_BENCH=OFF
