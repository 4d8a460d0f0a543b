#!/usr/bin/env bash
# Builds and runs every test twice: g++ with warnings as errors, then clang with the address and
# undefined-behaviour sanitizers; then runs each fuzz target for a short time.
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

# The fuzz targets, each for a short fixed time from the corpus kept in fuzz/corpus/ (new inputs
# go to build/fuzz/corpus/, a crash to build/fuzz/crash-*). ROMWRITE_FUZZ_SECONDS runs them longer.
fuzz_dir="$top/build/fuzz"
cmake -S "$top" -B "$fuzz_dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DROMWRITE_FUZZ=ON -DROMWRITE_BENCH=OFF >/dev/null
cmake --build "$fuzz_dir" -j "$jobs"
declare -A fuzz_max_len=([machine_file]=100000 [image]=40003 [run]=4096)
for target in machine_file image run; do
  mkdir -p "$fuzz_dir/corpus/$target"
  echo "fuzz: ${target}_fuzz for ${ROMWRITE_FUZZ_SECONDS:-20} s" >&2
  "$fuzz_dir/fuzz/${target}_fuzz" -max_total_time="${ROMWRITE_FUZZ_SECONDS:-20}" -max_len="${fuzz_max_len[$target]}" \
    -print_final_stats=0 -artifact_prefix="$fuzz_dir/" "$fuzz_dir/corpus/$target" "$top/fuzz/corpus/$target" \
    2> "$fuzz_dir/$target.log" || { tail -n 40 "$fuzz_dir/$target.log" >&2; exit 1; }
done
