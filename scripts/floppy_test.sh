#!/usr/bin/env bash
# The DOS boot floppy in QEMU: checks that its kernel holds only a 386's instructions and the
# built image's file system (fsck.fat, read only), then boots a copy of it with test files added on a 486 with 4 MB (scripts/floppy_boot.py) and
# talks to its prompt. Needs the gcc build (romwrite_dos_floppy, romsim).
#
#   bash scripts/floppy_test.sh [BUILD_DIR]      (build/gcc by default)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build/gcc}
image=$build/dos/romwrite-dos.img
if [[ ! -f $image ]]; then
  echo "floppy: no $image (the build makes it where i686-linux-gnu-g++ and mtools are installed)" >&2
  exit 1
fi
work=$build/floppy-test
rm -rf "$work"
mkdir -p "$work"
start=$SECONDS
bash "$top/scripts/dos_cpu_check.sh" "$build/floppy/kernel.elf" i686-linux-gnu-objdump >&2
if ! fsck.fat -n "$image" >"$work/fsck.log" 2>&1; then
  echo "floppy: fsck.fat finds faults in $image:" >&2
  cat "$work/fsck.log" >&2
  exit 1
fi
"$build/romsim" mkimage "$work/image.sys" --product QRS-5810EK --stamp 1.20 >/dev/null
timeout 120 python3 "$top/scripts/floppy_boot.py" "$image" "$work" "$work/image.sys" \
  "$build/dos/TESTPROG.EXE"
echo "floppy: boot test passed in $((SECONDS - start)) s" >&2
