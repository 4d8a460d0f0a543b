#!/usr/bin/env bash
# Checks the layout of the C++ files, then builds and runs every test three times, with warnings
# as errors: g++ (preset gcc), g++ for 32-bit x86 (preset i686, statically linked and run here),
# then clang with the address and undefined-behaviour sanitizers (preset asan); then runs each
# fuzz target for a short time (preset fuzz). Between the builds, the DOS boot floppy boots in
# QEMU (scripts/floppy_test.sh), romwrite runs in QEMU guests (scripts/guest_test.sh) and the
# flashing medium is built and booted (scripts/medium_test.sh).
#
# Each step writes everything it says to a log of its own in build/test-logs/ and prints one line
# here: its summary ("N passed, N failed", or ctest's) and its time; a step that fails also shows
# the part of its log that says why. The status is non-zero when any step failed.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/setup.sh" test
jobs=$(nproc)
cd "$top"
logs=$top/build/test-logs
mkdir -p "$logs"

# step NAME SUMMARY COMMAND...: runs COMMAND with its output in $logs/NAME.log; SUMMARY is an
# extended regular expression for the log's lines that sum the step up (the last match is shown).
step() {
  local name=$1 summary=$2 log=$logs/$1.log status=0 began=$SECONDS
  shift 2
  steps=$((steps + 1))
  "$@" > "$log" 2>&1 || status=$?
  local said
  said=$(grep -E "$summary" "$log" | tail -n 1 || true)
  said=${said#"$name: "}
  echo "test.sh: $name: ${said:-no summary line}, $((SECONDS - began)) s$( ((status == 0)) || echo ", FAILED (status $status; the whole log is build/test-logs/$name.log)")" >&2
  if ((status != 0)); then
    # The failures ctest names, the lines that say "FAIL" or "error", and the log's end.
    {
      sed -n '/^The following tests FAILED:/,$p' "$log"
      grep -E -m 40 '(^|[^a-z])(FAIL|FAILED|error:|Error)' "$log" || true
      echo "--- the end of build/test-logs/$name.log:"
      tail -n 30 "$log"
    } >&2
  fi
  ((status == 0)) && passed=$((passed + 1))
  return "$status"
}
steps=0
passed=0

build_and_test() {
  local preset=$1
  cmake --preset "$preset" -DROMWRITE_WERROR=ON
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs" --no-tests=error
}

failed=0
step format '^format: ' bash "$top/scripts/check_format.sh" || failed=1
ctest_summary='^[0-9]+% tests passed'
step gcc "$ctest_summary" build_and_test gcc || failed=1
# The DOS boot floppy booted in QEMU: its prompt runs ROMWRITE.EXE and a test program.
step floppy '^floppy: ' bash "$top/scripts/floppy_test.sh" || failed=1
# The same suite built for 32-bit x86 with the cross compiler and run here: a fault of the 32-bit
# build (a size_t of 4 bytes, a narrower long) shows where it is made.
step i686 "$ctest_summary" build_and_test i686 || failed=1
# romwrite on QEMU's PCs, with a static g++ build of its own.
step guest '^guest: [0-9]+ passed, [0-9]+ failed$' bash "$top/scripts/guest_test.sh" || failed=1
# The flashing medium: its images built, then booted in QEMU under BIOS and UEFI.
step medium '^medium: [0-9]+ passed, [0-9]+ failed$' bash "$top/scripts/medium_test.sh" || failed=1
step asan "$ctest_summary" build_and_test asan || failed=1

# The fuzz targets, each for a short fixed time from the corpus kept in fuzz/corpus/ (new inputs
# go to build/fuzz/corpus/, a crash to build/fuzz/crash-*). ROMWRITE_FUZZ_SECONDS runs them longer.
fuzz_all() {
  local fuzz_dir="$top/build/fuzz"
  cmake --preset fuzz -DROMWRITE_WERROR=ON
  cmake --build --preset fuzz -j "$jobs"
  declare -A fuzz_max_len=([machine_file]=100000 [image]=40003 [run]=4096 [trace_expand]=4096)
  # The four run side by side, each on one core; each one's log is shown when it fails.
  declare -A fuzz_pid=()
  local target
  for target in machine_file image run trace_expand; do
    mkdir -p "$fuzz_dir/corpus/$target"
    echo "fuzz: ${target}_fuzz for ${ROMWRITE_FUZZ_SECONDS:-20} s"
    "$fuzz_dir/fuzz/${target}_fuzz" -max_total_time="${ROMWRITE_FUZZ_SECONDS:-20}" -max_len="${fuzz_max_len[$target]}" \
      -print_final_stats=0 -artifact_prefix="$fuzz_dir/" "$fuzz_dir/corpus/$target" "$top/fuzz/corpus/$target" \
      2> "$fuzz_dir/$target.log" &
    fuzz_pid[$target]=$!
  done
  local fuzz_failed=0
  for target in machine_file image run trace_expand; do
    if ! wait "${fuzz_pid[$target]}"; then
      echo "fuzz: ${target}_fuzz failed; the end of its log:"
      tail -n 40 "$fuzz_dir/$target.log"
      fuzz_failed=1
    fi
  done
  ((fuzz_failed == 0)) || { echo "fuzz: FAILED"; return 1; }
  echo "fuzz: 4 targets ran clean"
}
step fuzz '^fuzz: (4 targets ran clean|FAILED)' fuzz_all || failed=1

# The closing summary, in the form every step's own summary takes.
echo "test.sh: $steps steps: $passed passed, $((steps - passed)) failed" >&2
exit "$failed"
