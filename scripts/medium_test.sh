#!/usr/bin/env bash
# The flashing medium's test: builds the images (scripts/make_medium.sh), then boots them in
# QEMU under TCG side by side (scripts/medium_boot.py): BIOS and UEFI from a USB stick on xHCI,
# BIOS and UEFI from a CD, UEFI from the ISO written to a stick, BIOS on the VGA screen with a
# USB keyboard only, and the old PCs of scripts/medium_oldpcs.py (Pentium II, Pentium III and
# Athlon from an IDE CD, an IDE disk, a USB 1.1 stick and the floppy that starts the CD). Ends with "medium: N passed, N failed"; the status is non-zero on any failure.
# The images are files; nothing is written to a device of this machine.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# The test's images are made apart from the medium built for use (build/gcc/medium), since they
# carry the lab's two sample images, which the tests' menus offer; the downloaded packages are shared.
out=${MEDIUM_OUT:-$top/build/gcc/medium-test}
start=$(date +%s%N)
cmake --preset gcc > /dev/null && cmake --build --preset gcc --target romsim > /dev/null
rm -rf "$out/lab" "$out/images"
mkdir -p "$out/images"
"$top/build/gcc/romsim" init "$out/lab" > /dev/null 2>&1
cp "$out/lab/BIOS.SYS" "$out/lab/KXT6630.SYS" "$out/images/"
# The medium for use too, which the test looks at without booting it.
for_use=$top/build/gcc/medium
if ! MEDIUM_OUT=$for_use bash "$top/scripts/make_medium.sh" ||
  ! MEDIUM_OUT=$out MEDIUM_CACHE=${MEDIUM_CACHE:-$for_use} MEDIUM_IMAGES=$out/images \
    bash "$top/scripts/make_medium.sh"; then
  echo "medium: the images did not build"
  echo "medium: 0 passed, 1 failed"
  exit 1
fi
built=$(date +%s%N)
for need in qemu-system-x86_64 mdir mcopy mlabel python3; do
  command -v "$need" > /dev/null || { echo "medium: $need is missing (bash scripts/setup.sh test installs it)"; echo "medium: 0 passed, 1 failed"; exit 1; }
done
status=0
MEDIUM_FOR_USE=$for_use python3 "$top/scripts/medium_boot.py" "$out/romwrite-medium.iso" "$out/romwrite-medium.img" "$out/boots" | tee "$out/boots.txt" || status=$?
tenths() { echo "$((($1 - start) / 100000000))" | sed 's/.$/.&/; s/^\./0./'; }
printf 'medium: the images built in %s s, the step took %s s; ISO %s bytes, disk image %s bytes\n' \
  "$(tenths "$built")" "$(tenths "$(date +%s%N)")" \
  "$(stat -c %s "$out/romwrite-medium.iso")" "$(stat -c %s "$out/romwrite-medium.img")"
# The summary line last, as the other steps end.
grep -E '^medium: [0-9]+ passed, [0-9]+ failed$' "$out/boots.txt" || echo "medium: 0 passed, 1 failed"
exit "$status"
