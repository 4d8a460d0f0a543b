#!/usr/bin/env bash
# Makes the boot floppy: a 1.44 MB FAT12 image whose boot sector loads the kernel from the
# reserved sectors after it, with the given files in its root folder.
#
#   bash floppy/make_floppy.sh OUT BOOT_SECTOR KERNEL [FILE...]
#
# The image is written beside OUT and renamed over it once whole. It is a file only: write it
# to a floppy with dd (README.md), never from here.
set -euo pipefail
if (($# < 3)); then
  echo "usage: bash floppy/make_floppy.sh OUT BOOT_SECTOR KERNEL [FILE...]" >&2
  exit 2
fi
out=$1 boot=$2 kernel=$3
shift 3
export MTOOLS_SKIP_CHECK=1
boot_bytes=$(stat -c %s "$boot")
kernel_bytes=$(stat -c %s "$kernel")
if ((boot_bytes != 512)); then
  echo "make_floppy: $boot is $boot_bytes bytes, not one sector" >&2
  exit 1
fi
kernel_sectors=$(((kernel_bytes + 511) / 512))
if ((kernel_sectors == 0 || kernel_sectors > 63)); then
  echo "make_floppy: $kernel is $kernel_bytes bytes; the boot sector loads 1 to 63 sectors" >&2
  exit 1
fi
tmp="$out.tmp"
rm -f "$tmp"
trap 'rm -f "$tmp"' EXIT
# 80 cylinders, 2 heads, 18 sectors; the boot sector and the kernel's sectors reserved.
mformat -C -i "$tmp" -f 1440 -R $((1 + kernel_sectors)) -B "$boot" -v ROMWRITE -N 52574453 ::
dd if="$kernel" of="$tmp" bs=512 seek=1 conv=notrunc status=none
for file in "$@"; do
  mcopy -m -i "$tmp" "$file" "::$(basename "$file" | tr '[:lower:]' '[:upper:]')"
done
mv "$tmp" "$out"
trap - EXIT
