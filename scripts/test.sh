#!/usr/bin/env bash
# Checks the layout of the C++ files, then builds and runs every test three times, with warnings
# as errors: g++ (preset gcc), g++ for 32-bit x86 (preset i686, statically linked and run here),
# then clang with the address and undefined-behaviour sanitizers (preset asan); then runs each
# fuzz target for a short time (preset fuzz). Between the builds, the DOS boot floppy boots in
# QEMU (scripts/floppy_test.sh), romwrite runs in QEMU guests (scripts/guest_test.sh) and the
# flashing medium is built and booted (scripts/medium_test.sh).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/setup.sh" test
jobs=$(nproc)
cd "$top"
bash "$top/scripts/check_format.sh"

run_build() {
  local preset=$1
  cmake --preset "$preset" -DROMWRITE_WERROR=ON >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  # A summary of the build's tests as the last thing it prints, failed tests named.
  local log="$top/build/$preset-tests.log" status=0
  ctest --preset "$preset" -j "$jobs" --no-tests=error 2>&1 | tee "$log" || status=$?
  {
    echo "test.sh: $preset: $(grep -E '^[0-9]+% tests passed' "$log" | tail -n 1)," \
      "$(grep -E '^Total Test time' "$log" | tail -n 1 | sed 's/^Total Test time (real) = *//')"
    sed -n '/^The following tests FAILED:/,$p' "$log"
  } >&2
  return "$status"
}

run_build gcc
# The DOS boot floppy booted in QEMU: its prompt runs ROMWRITE.EXE and a test program.
bash "$top/scripts/floppy_test.sh"
# The same suite built for 32-bit x86 with the cross compiler and run here: a fault of the 32-bit
# build (a size_t of 4 bytes, a narrower long) shows where it is made.
run_build i686
# romwrite on QEMU's PCs, with a static g++ build of its own.
bash "$top/scripts/guest_test.sh"
# The flashing medium: both images built, then booted in QEMU under BIOS and UEFI.
bash "$top/scripts/medium_test.sh"
run_build asan

# The fuzz targets, each for a short fixed time from the corpus kept in fuzz/corpus/ (new inputs
# go to build/fuzz/corpus/, a crash to build/fuzz/crash-*). ROMWRITE_FUZZ_SECONDS runs them longer.
fuzz_dir="$top/build/fuzz"
cmake --preset fuzz -DROMWRITE_WERROR=ON >/dev/null
cmake --build --preset fuzz -j "$jobs"
declare -A fuzz_max_len=([machine_file]=100000 [image]=40003 [run]=4096 [trace_expand]=4096)
# The four run side by side, each on one core; each one's log is shown when it fails.
declare -A fuzz_pid=()
for target in machine_file image run trace_expand; do
  mkdir -p "$fuzz_dir/corpus/$target"
  echo "fuzz: ${target}_fuzz for ${ROMWRITE_FUZZ_SECONDS:-20} s" >&2
  "$fuzz_dir/fuzz/${target}_fuzz" -max_total_time="${ROMWRITE_FUZZ_SECONDS:-20}" -max_len="${fuzz_max_len[$target]}" \
    -print_final_stats=0 -artifact_prefix="$fuzz_dir/" "$fuzz_dir/corpus/$target" "$top/fuzz/corpus/$target" \
    2> "$fuzz_dir/$target.log" &
  fuzz_pid[$target]=$!
done
fuzz_failed=0
for target in machine_file image run trace_expand; do
  if ! wait "${fuzz_pid[$target]}"; then
    echo "fuzz: ${target}_fuzz failed; the end of its log:" >&2
    tail -n 40 "$fuzz_dir/$target.log" >&2
    fuzz_failed=1
  fi
done
((fuzz_failed == 0)) || exit 1
echo "fuzz: 4 targets ran clean" >&2
