#!/usr/bin/env bash
# Builds the flashing medium: image files a technician writes to a stick, a CD or a floppy, booting
# a PC under legacy BIOS or UEFI into the menu of medium/menu.
#   romwrite-medium.iso     a hybrid ISO: boots as a CD and as a stick; a FAT partition appended
#   romwrite-medium.img     a plain disk image (stick, IDE disk, CF card): an MBR and one FAT partition
#   romwrite-cdstart.img    a 1.44 MB floppy whose GRUB finds the medium's CD and starts it, for
#                           BIOSes that boot floppies and disks but no CD
# The images carry Debian's 686 kernel (32-bit: it runs on every x86 PC from the Pentium Pro and
# Pentium II on, 64-bit ones included, from 48 MB of memory), busybox and romwrite built for
# i686 and linked statically, and only the drivers medium/modules.list names, in an xz-compressed
# initramfs. The kernel and busybox come from Debian's i386 packages, downloaded with an apt
# state of their own under the output folder and unpacked there (never installed: the machine's
# own apt set-up is left as it is). Every step works on files: no loop device.
#
# Environment: MEDIUM_OUT (the folder for the images, default build/gcc/medium); ROMWRITE_STATIC
# (a ready romwrite, statically linked for the medium's architecture; otherwise the i686 preset's
# is built here); ROMWRITE_EXE and ROMWRITE_DOS_FLOPPY (the DOS program and its boot floppy, put
# into ROMWRITE/DOS/; otherwise the gcc build's, when it has their targets); MEDIUM_ARCH=amd64
# makes the earlier 64-bit medium (the amd64 kernel, the machine's busybox, the gcc preset's
# romwrite), for comparison: it needs a 64-bit CPU and 93 MB. MEDIUM_CACHE: where the downloaded
# packages and the i386 apt state are kept (default MEDIUM_OUT). MEDIUM_IMAGES: a folder whose
# files go into ROMWRITE/ of every image, for the tests (the medium built for use carries none).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out=${MEDIUM_OUT:-$top/build/gcc/medium}
arch=${MEDIUM_ARCH:-i386}
cache=${MEDIUM_CACHE:-$out}
say() { echo "medium: $*" >&2; }
fail() {
  say "$*"
  exit 1
}

for tool in grub-mkrescue grub-mkimage xorriso mformat mcopy mmd mkfs.fat objcopy readelf cpio xz \
  groff dpkg apt-get apt-cache; do
  command -v "$tool" > /dev/null || fail "$tool is missing (bash scripts/setup.sh medium installs it)"
done
for dir in /usr/lib/grub/i386-pc /usr/lib/grub/x86_64-efi; do
  [ -d "$dir" ] || fail "no $dir (the grub-pc-bin and grub-efi-amd64-bin packages)"
done
case $arch in
  i386) preset=i686 kernel_meta=linux-image-686 ;;
  amd64) preset=gcc kernel_meta=linux-image-amd64 ;;
  *) fail "MEDIUM_ARCH is i386 or amd64, not $arch" ;;
esac

# romwrite from the project, built for the medium's architecture.
romwrite_bin=${ROMWRITE_STATIC:-}
if [ -z "$romwrite_bin" ]; then
  cd "$top"
  [ -f "build/$preset/CMakeCache.txt" ] || cmake --preset "$preset" > /dev/null
  cmake --build --preset "$preset" -j 4 --target romwrite_static > /dev/null
  romwrite_bin=$top/build/$preset/romwrite_static
fi

mkdir -p "$out" "$cache/deb"
work=$out/work
rm -rf "$work"
mkdir -p "$work"
[ -n "${MEDIUM_KEEP_WORK:-}" ] || trap 'rm -rf "$work"' EXIT

# --- Debian's packages. For i386, apt's lists and cache live in $out/apt-i386 and apt is told
# that i386 is the only architecture; for amd64 the machine's own lists serve.
apt_options=()
if [ "$arch" = i386 ]; then
  state=$cache/apt-i386
  mkdir -p "$state/lists/partial" "$state/cache/archives/partial"
  apt_options=(-o "Dir::State::Lists=$state/lists" -o "Dir::Cache=$state/cache"
               -o "APT::Architectures::=i386" -o "APT::Architecture=i386")
fi
lists_fresh=
refresh_lists() {
  [ -z "$lists_fresh" ] || return 0
  lists_fresh=1
  if [ "$arch" = i386 ]; then
    say "reading Debian's i386 package lists into $state (apt-get update)"
    apt-get "${apt_options[@]}" update -qq >&2 || say "the i386 package lists could not be read"
  elif [ "$(id -u)" = 0 ]; then
    say "refreshing the package lists (apt-get update)"
    apt-get update -qq >&2 || true
  fi
}
# The package a metapackage depends on (linux-image-686 -> linux-image-6.1.0-NN-686).
dependency_of() {  # dependency_of META PATTERN
  apt-cache "${apt_options[@]}" depends "$1" 2> /dev/null |
    awk -v pattern="$2" '$1 == "Depends:" && $2 ~ pattern { print $2; exit }'
}
# The .deb of PACKAGE (or of what META depends on, when PACKAGE is "META>PATTERN"), downloaded
# into $cache/deb once and kept there; without lists or network, the one fetched before. Prints its path.
fetch_deb() {  # fetch_deb PACKAGE|META>PATTERN GLOB
  local want=$1 glob=$2 package version deb
  resolve() {
    case $want in
      *'>'*) package=$(dependency_of "${want%%>*}" "${want#*>}") ;;
      *) package=$want ;;
    esac
    version=
    [ -z "$package" ] || version=$(apt-cache "${apt_options[@]}" policy "$package" 2> /dev/null |
      awk '$1 == "Candidate:" && $2 != "(none)" { print $2 }')
  }
  resolve
  [ -n "$version" ] || { refresh_lists; resolve; }
  deb=
  if [ -n "$version" ]; then
    deb=$cache/deb/${package}_${version/:/%3a}_$arch.deb
    if [ ! -f "$deb" ]; then
      say "downloading $package $version for $arch (kept in $cache/deb)"
      (cd "$cache/deb" && apt-get "${apt_options[@]}" download -q -o APT::Sandbox::User=root \
        "$package:$arch=$version" >&2) || { say "the download failed"; deb=; }
    fi
  fi
  if [ -z "$deb" ] || [ ! -f "$deb" ]; then
    deb=$(ls -t "$cache"/deb/$glob 2> /dev/null | head -n 1 || true)
    [ -n "$deb" ] || fail "no package $want for $arch: run apt-get update (as root), then this again"
    say "using the package fetched before: ${deb##*/}"
  fi
  # Older versions fetched before are of no more use.
  for old in "$cache"/deb/$glob; do [ "$old" = "$deb" ] || rm -f "$old"; done
  echo "$deb"
}

kernel_deb=$(fetch_deb "$kernel_meta>^linux-image-[0-9]" "linux-image-*-${kernel_meta#linux-image-}_*_$arch.deb")
dpkg -x "$kernel_deb" "$work/kernel"
vmlinuz=$(ls "$work"/kernel/boot/vmlinuz-* | head -n 1)
release=${vmlinuz##*/vmlinuz-}
moddir=$work/kernel/lib/modules/$release
[ -d "$moddir" ] || fail "the package ${kernel_deb##*/} holds no modules for $release"

if [ "$arch" = i386 ]; then
  busybox_deb=$(fetch_deb busybox-static "busybox-static_*_i386.deb")
  dpkg -x "$busybox_deb" "$work/busybox"
  busybox=$work/busybox/bin/busybox
else
  busybox=/bin/busybox
fi
# A static busybox has no program interpreter.
if [ ! -x "$busybox" ] || readelf -l "$busybox" 2> /dev/null | grep -q 'interpreter'; then
  fail "no static busybox at $busybox (the busybox-static package)"
fi
for binary in "$busybox" "$romwrite_bin"; do
  class=$(readelf -h "$binary" | awk '$1 == "Class:" { print $2 }')
  case $arch:$class in
    i386:ELF32 | amd64:ELF64) ;;
    *) fail "$binary is $class, not a program for $arch" ;;
  esac
done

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
# xz rather than gzip: a third smaller (2.3 against 3.0 MB), which lowers the medium's memory
# floor by 2 MB and shortens the loading over a slow USB 1.1 BIOS by seconds, at about 0.7 s
# more of unpacking on a fast boot device. With the CRC32 check, the only one the kernel's own
# decoder takes, the x86 filter for the programs, and a dictionary the kernel can allocate on a
# PC with little memory (xz -9's 64 MiB is more than such a PC has: the unpacking fails and the
# kernel panics).
(cd "$work/initramfs" && find . | LC_ALL=C sort | cpio -o -H newc -R 0:0 --quiet |
  xz --check=crc32 --x86 --lzma2=preset=9e,dict=4MiB) > "$work/initrd.xz"

# --- The files every medium carries: no image file (the technician brings those), a README,
# the manual of romwrite as text, and the DOS program and its boot floppy where the build has them.
cat > "$work/README.TXT" << 'EOF'
ROMWRITE flashing medium

Copy your BIOS image files into the ROMWRITE folder of this stick, from any PC. The medium
carries none: it writes only what you put there.

Boot the PC from this stick (or CD) and choose "ROMWRITE on this screen" (it starts by itself).
A menu lists the image files of the ROMWRITE folder, one key each; the chosen one is written
with romwrite, which first saves every adapter's ROM into a folder of its own under
ROMWRITE\BACKUP on this stick and logs the run in ROMWRITE\LOG.TXT. Power the PC off from the
menu, so that the backups are written out. ROMWRITE.TXT beside this file is romwrite's manual.

The PCs it runs on: a Pentium Pro, Pentium II, Athlon or any later x86 PC, 32-bit or 64-bit,
with 48 MB of memory or more, booting from a USB stick, an IDE disk or CF card, or a CD (a PC
that boots no CD: write romwrite-cdstart.img to a floppy and boot that with the CD inserted).
A Pentium, Pentium MMX, K6 or older PC, or one with less memory, cannot run it: use the DOS
program in ROMWRITE\DOS (ROMWRITE.EXE on your own DOS floppy, or the boot floppy
romwrite-dos.img written to a floppy).

Secure Boot must be off: with it on, the PC's kernel refuses the port access romwrite needs.
EOF
sed -i 's/$/\r/' "$work/README.TXT"
# The manual page as plain text: no bold, underline or colour, lines ended for DOS and Windows.
groff -man -Tascii -P -cbou "$top/man/romwrite.1" 2> /dev/null | sed 's/$/\r/' > "$work/ROMWRITE.TXT"
[ -s "$work/ROMWRITE.TXT" ] || fail "the manual page man/romwrite.1 did not render"

# The DOS program and its boot floppy, from the gcc build where its targets are (the cross
# compiler builds them); a medium without them is still whole, and says so here.
dos_files=()
dos_file() {  # dos_file VARIABLE TARGET PATH-IN-BUILD
  local given=${!1:-} built=$top/build/gcc/$3
  if [ -n "$given" ]; then
    [ -f "$given" ] || fail "$1 names $given, which is no file"
    dos_files+=("$given")
    return
  fi
  if [ -f "$top/build/gcc/build.ninja" ] &&
    cmake --build "$top/build/gcc" --target help 2> /dev/null | grep -q "^$2:"; then
    cmake --build "$top/build/gcc" --target "$2" > /dev/null || fail "the build of $2 failed"
  fi
  if [ -f "$built" ]; then
    dos_files+=("$built")
  else
    say "no ${3##*/} (the gcc build has no $2 target): ROMWRITE/DOS/ goes without it"
  fi
}
dos_file ROMWRITE_EXE romwrite_exe dos/ROMWRITE.EXE
dos_file ROMWRITE_DOS_FLOPPY romwrite_dos_floppy dos/romwrite-dos.img
# Image files for the tests, where asked for.
images=()
if [ -n "${MEDIUM_IMAGES:-}" ]; then
  for file in "$MEDIUM_IMAGES"/*; do [ -f "$file" ] && images+=("$file"); done
  ((${#images[@]})) || fail "MEDIUM_IMAGES names $MEDIUM_IMAGES, which holds no file"
fi

# A FAT16 file system in a file, of SIZE MiB (16 to 2047), with the medium's label and serial number.
make_fat() {  # make_fat FILE SIZE
  rm -f "$1"
  mkfs.fat -C -F 16 -n ROMWRITE -i "$medium_id" "$1" $(($2 * 1024)) > /dev/null
  mmd -i "$1" ::/ROMWRITE ::/ROMWRITE/DOS
  ((${#dos_files[@]} == 0)) || mcopy -i "$1" "${dos_files[@]}" ::/ROMWRITE/DOS/
  ((${#images[@]} == 0)) || mcopy -i "$1" "${images[@]}" ::/ROMWRITE/
  mcopy -i "$1" "$work/README.TXT" "$work/ROMWRITE.TXT" ::/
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
mcopy -i "$work/disk-fat.img" "$work/initrd.xz" ::/boot/initrd.xz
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
cp "$work/initrd.xz" "$work/iso/boot/initrd.xz"
cp "$top/medium/grub.cfg" "$work/iso/boot/grub/grub.cfg"
mkdir -p "$work/iso/ROMWRITE/DOS"
((${#dos_files[@]} == 0)) || cp "${dos_files[@]}" "$work/iso/ROMWRITE/DOS/"
((${#images[@]} == 0)) || cp "${images[@]}" "$work/iso/ROMWRITE/"
echo "$medium_id" > "$work/iso/ROMWRITE/MEDIUM.ID"
cp "$work/README.TXT" "$work/ROMWRITE.TXT" "$work/iso/"
make_fat "$work/iso-fat.img" "$iso_fat_mib"
rm -f "$iso.part"
grub-mkrescue -o "$iso.part" --locales= --fonts= --themes= "$work/iso" -- \
  -append_partition 2 0x0e "$work/iso-fat.img" > "$work/mkrescue.log" 2>&1 ||
  { cat "$work/mkrescue.log" >&2; fail "grub-mkrescue failed"; }
mv "$iso.part" "$iso"

# --- The floppy that starts the CD, for BIOSes that boot a floppy but no CD: GRUB's boot sector,
# then its core (from sector 1 on, as on the disk image) with an IDE driver of its own, since such
# a BIOS often gives no way to read the CD either. Its configuration finds the CD that holds
# ROMWRITE/MEDIUM.ID and runs that CD's boot menu, with the CD's kernel and files.
floppy=$out/romwrite-cdstart.img
cat > "$work/cdstart.cfg" << 'EOF'
if serial --unit=0 --speed=115200 --word=8 --parity=no --stop=1; then
  terminal_output console serial
fi
echo "Looking for the ROMWRITE CD..."
for try in 1 2 3 4 5 6 7 8 9 10 11 12; do
  if search --no-floppy --file --set=root /ROMWRITE/MEDIUM.ID; then
    set prefix=($root)/boot/grub
    configfile /boot/grub/grub.cfg
  fi
  echo "No drive holds the ROMWRITE CD: put it in; looking again in 5 seconds ($try of 12)."
  sleep 5
done
echo "The ROMWRITE CD was not found. Put it in the drive and start the PC again from this floppy."
EOF
# GRUB runs an embedded configuration with its plain parser, which has no "if" or "for": the
# script goes in a small memory disk, and the embedded line runs it in normal mode.
mkdir -p "$work/cdstart"
mv "$work/cdstart.cfg" "$work/cdstart/cdstart.cfg"
tar -C "$work/cdstart" -cf "$work/cdstart.tar" cdstart.cfg
echo 'normal (memdisk)/cdstart.cfg' > "$work/cdstart-embedded.cfg"
floppy_modules=(biosdisk pata iso9660 search search_fs_file configfile normal linux echo test sleep halt
                serial terminal memdisk tar)
grub-mkimage -O i386-pc -o "$work/cdstart-core.img" -c "$work/cdstart-embedded.cfg" \
  -m "$work/cdstart.tar" -p /boot/grub "${floppy_modules[@]}"
rm -f "$floppy.part"
truncate -s 1474560 "$floppy.part"
dd if=/usr/lib/grub/i386-pc/boot.img of="$floppy.part" bs=512 count=1 conv=notrunc status=none
(($(stat -c %s "$work/cdstart-core.img") <= 1474560 - 512)) || fail "GRUB's core does not fit on a floppy"
dd if="$work/cdstart-core.img" of="$floppy.part" bs=512 seek=1 conv=notrunc status=none
mv "$floppy.part" "$floppy"

say "$(printf '%s (%s bytes), %s (%s bytes), %s (GRUB %s bytes); kernel %s (%s bytes), %d modules, initramfs %s bytes, romwrite %s bytes' \
  "$iso" "$(stat -c %s "$iso")" "$disk" "$(stat -c %s "$disk")" "$floppy" \
  "$(stat -c %s "$work/cdstart-core.img")" "$release" "$(stat -c %s "$vmlinuz")" "${#order[@]}" \
  "$(stat -c %s "$work/initrd.xz")" "$(stat -c %s "$work/initramfs/bin/romwrite")")"
