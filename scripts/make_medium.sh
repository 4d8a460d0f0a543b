#!/usr/bin/env bash
# Builds the flashing medium: two image files a technician writes to a stick, each booting a PC
# under legacy BIOS or UEFI (x86-64) into the menu of medium/menu.
#   romwrite-medium.iso  a hybrid ISO: boots as a CD and as a stick; a FAT partition appended
#   romwrite-medium.img  a plain disk image: an MBR and one FAT partition holding everything
# Both carry Debian's generic kernel, taken from its package (downloaded, unpacked here, never
# installed) and an initramfs of busybox, romwrite (linked statically) and only the drivers
# medium/modules.list names. Every step works on files: no loop device, nothing needs root but
# the package lists' refresh when they are missing.
#
# Environment: MEDIUM_OUT (the folder for the images, default build/gcc/medium); ROMWRITE_STATIC
# and ROMSIM (ready binaries, as the build's "medium" target passes; otherwise the gcc preset's
# are built here).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out=${MEDIUM_OUT:-$top/build/gcc/medium}
say() { echo "medium: $*" >&2; }
fail() {
  say "$*"
  exit 1
}

for tool in grub-mkrescue grub-mkimage xorriso mformat mcopy mmd mkfs.fat objcopy readelf cpio gzip \
  dpkg apt-get apt-cache; do
  command -v "$tool" > /dev/null || fail "$tool is missing (bash scripts/setup.sh medium installs it)"
done
busybox=/bin/busybox
# A static busybox has no program interpreter.
if [ ! -x "$busybox" ] || readelf -l "$busybox" 2> /dev/null | grep -q 'interpreter'; then
  fail "no static busybox at $busybox (the busybox-static package)"
fi
for dir in /usr/lib/grub/i386-pc /usr/lib/grub/x86_64-efi; do
  [ -d "$dir" ] || fail "no $dir (the grub-pc-bin and grub-efi-amd64-bin packages)"
done

# romwrite and romsim (for the sample images) from the project.
romwrite_bin=${ROMWRITE_STATIC:-}
romsim_bin=${ROMSIM:-}
if [ -z "$romwrite_bin" ] || [ -z "$romsim_bin" ]; then
  cd "$top"
  [ -f build/gcc/CMakeCache.txt ] || cmake --preset gcc > /dev/null
  cmake --build --preset gcc -j 4 --target romwrite_static romsim > /dev/null
  romwrite_bin=$top/build/gcc/romwrite_static
  romsim_bin=$top/build/gcc/romsim
fi

mkdir -p "$out/deb"
work=$out/work
rm -rf "$work"
mkdir -p "$work"
[ -n "${MEDIUM_KEEP_WORK:-}" ] || trap 'rm -rf "$work"' EXIT

# --- The kernel: the package linux-image-amd64 depends on, kept in $out/deb once fetched.
kernel_package() {
  apt-cache depends linux-image-amd64 2> /dev/null |
    awk '$1 == "Depends:" && $2 ~ /^linux-image-[0-9]/ { print $2; exit }'
}
package=$(kernel_package)
if [ -z "$package" ] && [ "$(id -u)" = 0 ]; then
  say "refreshing the package lists (apt-get update) to find linux-image-amd64"
  apt-get update -qq >&2 || true
  package=$(kernel_package)
fi
deb=
if [ -n "$package" ]; then
  version=$(apt-cache policy "$package" | awk '$1 == "Candidate:" { print $2 }')
  deb=$out/deb/${package}_${version/:/%3a}_amd64.deb
  if [ ! -f "$deb" ]; then
    say "downloading $package $version (kept in $out/deb)"
    (cd "$out/deb" && apt-get download -q -o APT::Sandbox::User=root "$package=$version" >&2) ||
      { say "the download failed"; deb=; }
  fi
fi
if [ -z "$deb" ] || [ ! -f "$deb" ]; then
  # Without the lists or the network, the last kernel fetched will do.
  deb=$(ls -t "$out"/deb/linux-image-*-amd64_*.deb 2> /dev/null | head -n 1 || true)
  [ -n "$deb" ] || fail "no generic kernel package: run apt-get update (as root), then this again"
  say "using the kernel package fetched before: ${deb##*/}"
fi
# Older kernels fetched before are of no more use.
for old in "$out"/deb/*.deb; do [ "$old" = "$deb" ] || rm -f "$old"; done
dpkg -x "$deb" "$work/kernel"
vmlinuz=$(ls "$work"/kernel/boot/vmlinuz-* | head -n 1)
release=${vmlinuz##*/vmlinuz-}
moddir=$work/kernel/lib/modules/$release
[ -d "$moddir" ] || fail "the package ${deb##*/} holds no modules for $release"

# --- The drivers: medium/modules.list, each after the modules it depends on (from the
# "depends=" of the module's own .modinfo section, so no depmod is needed).
declare -A module_file=() module_seen=()
while IFS= read -r file; do
  name=${file##*/}
  name=${name%%.ko*}
  module_file[${name//-/_}]=$file
done < <(find "$moddir/kernel" -name '*.ko' -o -name '*.ko.xz')
order=()
mkdir -p "$work/initramfs/lib/modules" "$work/initramfs/etc" "$work/initramfs/bin"
plain_module() {  # plain_module NAME: the module's file, uncompressed, in the initramfs
  local file=${module_file[$1]} target=$work/initramfs/lib/modules/$1.ko
  case $file in
    *.xz) xz -dc "$file" > "$target" ;;
    *) cp "$file" "$target" ;;
  esac
}
visit() {  # visit NAME PARAMETERS...
  local name=${1//-/_} dep
  shift
  [ -z "${module_seen[$name]:-}" ] || return 0
  module_seen[$name]=1
  [ -n "${module_file[$name]:-}" ] || fail "the kernel $release has no module $name"
  plain_module "$name"
  objcopy -O binary --only-section=.modinfo "$work/initramfs/lib/modules/$name.ko" "$work/modinfo"
  for dep in $(tr '\0' '\n' < "$work/modinfo" | sed -n 's/^depends=//p' | tr ',' ' '); do
    visit "$dep"
  done
  order+=("$name${*:+ $*}")
}
while read -r line; do
  line=${line%%#*}
  # shellcheck disable=SC2086  # a module name and its parameters
  [ -n "${line// /}" ] && visit $line
done < "$top/medium/modules.list"
printf '%s\n' "${order[@]}" > "$work/initramfs/etc/modules.order"

# --- The initramfs: busybox, romwrite, the menu, the drivers, and the medium's serial number,
# by which the menu knows the medium's own FAT partition from every other (FAT volume serial).
medium_id=$(od -An -N4 -tx1 /dev/urandom | tr -d ' \n' | tr a-f A-F)
echo "$medium_id" > "$work/initramfs/etc/medium-id"
cp "$busybox" "$work/initramfs/bin/busybox"
ln -s busybox "$work/initramfs/bin/sh"
strip -o "$work/initramfs/bin/romwrite" "$romwrite_bin"
install -m 755 "$top/medium/init" "$work/initramfs/init"
install -m 755 "$top/medium/menu" "$work/initramfs/bin/menu"
mkdir -p "$work/initramfs/lib/menu"
install -m 644 "$top"/medium/menu.d/*.sh "$work/initramfs/lib/menu/"
(cd "$work/initramfs" && find . | LC_ALL=C sort | cpio -o -H newc -R 0:0 --quiet | gzip -9) > "$work/initrd.gz"

# --- The files every medium carries.
"$romsim_bin" init "$work/lab" > /dev/null 2>&1
samples=("$work/lab/BIOS.SYS" "$work/lab/KXT6630.SYS")
cat > "$work/README.TXT" << 'EOF'
ROMWRITE flashing medium

Boot a PC from this stick (or CD) and choose "ROMWRITE on this screen". A menu lists the BIOS
image files of the ROMWRITE folder, one key each; the chosen one is written with romwrite, which
first saves every adapter's ROM into ROMWRITE\BACKUP on this stick. Copy your own image files
into ROMWRITE from any PC. Power the PC off from the menu, so that the backups are written out.
Secure Boot must be off: with it on, the PC's kernel refuses the port access romwrite needs.
EOF
sed -i 's/$/\r/' "$work/README.TXT"

# A FAT16 file system in a file, of SIZE MiB (16 to 2047), with the medium's label and serial number.
make_fat() {  # make_fat FILE SIZE
  rm -f "$1"
  mkfs.fat -C -F 16 -n ROMWRITE -i "$medium_id" "$1" $(($2 * 1024)) > /dev/null
  mmd -i "$1" ::/ROMWRITE
  mcopy -i "$1" "${samples[@]}" ::/ROMWRITE/
  mcopy -i "$1" "$work/README.TXT" ::/README.TXT
}

# GRUB for UEFI, the same on both images; the files around the kernel come from the boot
# device it was started from.
efi_modules=(part_msdos part_gpt fat iso9660 normal linux echo test sleep halt configfile
             serial terminal all_video efi_gop efi_uga)
grub-mkimage -O x86_64-efi -o "$work/BOOTX64.EFI" -p /boot/grub "${efi_modules[@]}"

# printf escapes of the bytes of a number, least significant first.
le_bytes() {  # le_bytes VALUE COUNT
  local value=$1 count=$2 i
  for ((i = 0; i < count; i++)); do
    printf '\\x%02x' $((value & 0xFF))
    value=$((value >> 8))
  done
}
# Cylinder, head and sector of a sector number in the 255-head, 63-sector geometry BIOSes give a
# stick, as the three bytes of a partition entry.
chs_bytes() {  # chs_bytes LBA
  local c=$(($1 / (255 * 63))) h=$((($1 / 63) % 255)) s=$(($1 % 63 + 1))
  ((c <= 1023)) || { c=1023 h=254 s=63; }
  printf '\\x%02x\\x%02x\\x%02x' "$h" $(((s | ((c >> 2) & 0xC0)) & 0xFF)) $((c & 0xFF))
}
# The MBR's partition table: a disk signature, one active FAT16 (LBA) partition, the boot
# signature. The boot code before it is left as it is.
write_partition_table() {  # write_partition_table FILE START COUNT
  local entry
  entry="\\x80$(chs_bytes "$2")\\x0e$(chs_bytes $(($2 + $3 - 1)))$(le_bytes "$2" 4)$(le_bytes "$3" 4)"
  # shellcheck disable=SC2059  # the format is the bytes
  {
    printf "$(le_bytes $((0x$medium_id)) 4)\\x00\\x00$entry"
    head -c 48 /dev/zero
    printf '\x55\xaa'
  } | dd of="$1" bs=1 seek=440 conv=notrunc status=none
}

# --- The disk image: MBR with GRUB's boot sector, GRUB's core in the gap before the partition,
# and one FAT partition (type 0Eh, active) with the boot files, ROMWRITE/ and room for more.
disk=$out/romwrite-medium.img
disk_mib=64
bios_modules=(biosdisk part_msdos fat normal linux echo test sleep halt configfile serial terminal)
# "(,msdos1)": the first partition of the disk the BIOS booted, whatever its number.
grub-mkimage -O i386-pc -o "$work/core.img" -p '(,msdos1)/boot/grub' "${bios_modules[@]}"
core_sectors=$((($(stat -c %s "$work/core.img") + 511) / 512))
((core_sectors <= 2047)) || fail "GRUB's core ($core_sectors sectors) does not fit before the partition"
make_fat "$work/disk-fat.img" $((disk_mib - 1))
mmd -i "$work/disk-fat.img" ::/boot ::/boot/grub ::/EFI ::/EFI/BOOT
mcopy -i "$work/disk-fat.img" "$vmlinuz" ::/boot/vmlinuz
mcopy -i "$work/disk-fat.img" "$work/initrd.gz" ::/boot/initrd.gz
mcopy -i "$work/disk-fat.img" "$top/medium/grub.cfg" ::/boot/grub/grub.cfg
mcopy -i "$work/disk-fat.img" "$work/BOOTX64.EFI" ::/EFI/BOOT/BOOTX64.EFI
rm -f "$disk.part"
truncate -s "${disk_mib}M" "$disk.part"
dd if=/usr/lib/grub/i386-pc/boot.img of="$disk.part" bs=440 count=1 conv=notrunc status=none
write_partition_table "$disk.part" 2048 $((disk_mib * 2048 - 2048))
dd if="$work/core.img" of="$disk.part" bs=512 seek=1 conv=notrunc status=none
dd if="$work/disk-fat.img" of="$disk.part" bs=1M seek=1 conv=notrunc status=none
mv "$disk.part" "$disk"

# --- The hybrid ISO: grub-mkrescue's BIOS and UEFI boot, the kernel and ROMWRITE/ on the ISO
# 9660 file system (a CD's copy, read-only), and a FAT partition appended for the stick.
iso=$out/romwrite-medium.iso
iso_fat_mib=32
mkdir -p "$work/iso/boot/grub" "$work/iso/ROMWRITE"
cp "$vmlinuz" "$work/iso/boot/vmlinuz"
cp "$work/initrd.gz" "$work/iso/boot/initrd.gz"
cp "$top/medium/grub.cfg" "$work/iso/boot/grub/grub.cfg"
cp "${samples[@]}" "$work/iso/ROMWRITE/"
echo "$medium_id" > "$work/iso/ROMWRITE/MEDIUM.ID"
cp "$work/README.TXT" "$work/iso/README.TXT"
make_fat "$work/iso-fat.img" "$iso_fat_mib"
rm -f "$iso.part"
grub-mkrescue -o "$iso.part" --locales= --fonts= --themes= "$work/iso" -- \
  -append_partition 2 0x0e "$work/iso-fat.img" > "$work/mkrescue.log" 2>&1 ||
  { cat "$work/mkrescue.log" >&2; fail "grub-mkrescue failed"; }
mv "$iso.part" "$iso"

say "$(printf '%s (%s bytes), %s (%s bytes); kernel %s, %d modules, initramfs %s bytes' \
  "$iso" "$(stat -c %s "$iso")" "$disk" "$(stat -c %s "$disk")" "$release" "${#order[@]}" \
  "$(stat -c %s "$work/initrd.gz")")"
