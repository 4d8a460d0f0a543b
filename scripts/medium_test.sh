#!/usr/bin/env bash
# The flashing medium's test: builds both images (scripts/make_medium.sh), then boots them in
# QEMU under TCG side by side (scripts/medium_boot.py): BIOS and UEFI from a USB stick on xHCI,
# BIOS and UEFI from a CD, UEFI from the ISO written to a stick, and BIOS on the VGA screen with a
# USB keyboard only. Ends with "medium: N passed, N failed"; the status is non-zero on any failure.
# The images are files; nothing is written to a device of this machine.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out=${MEDIUM_OUT:-$top/build/gcc/medium}
start=$(date +%s%N)
if ! MEDIUM_OUT=$out bash "$top/scripts/make_medium.sh"; then
  echo "medium: the images did not build"
  echo "medium: 0 passed, 1 failed"
  exit 1
fi
built=$(date +%s%N)
for need in qemu-system-x86_64 mdir mcopy mlabel python3; do
  command -v "$need" > /dev/null || { echo "medium: $need is missing (bash scripts/setup.sh test installs it)"; echo "medium: 0 passed, 1 failed"; exit 1; }
done
status=0
python3 "$top/scripts/medium_boot.py" "$out/romwrite-medium.iso" "$out/romwrite-medium.img" "$out/boots" | tee "$out/boots.txt" || status=$?
tenths() { echo "$((($1 - start) / 100000000))" | sed 's/.$/.&/; s/^\./0./'; }
printf 'medium: the images built in %s s, the step took %s s; ISO %s bytes, disk image %s bytes\n' \
  "$(tenths "$built")" "$(tenths "$(date +%s%N)")" \
  "$(stat -c %s "$out/romwrite-medium.iso")" "$(stat -c %s "$out/romwrite-medium.img")"
# The summary line last, as the other steps end.
grep -E '^medium: [0-9]+ passed, [0-9]+ failed$' "$out/boots.txt" || echo "medium: 0 passed, 1 failed"
exit "$status"
