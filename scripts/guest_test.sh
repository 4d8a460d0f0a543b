#!/usr/bin/env bash
# Proves romwrite on PCs nobody here wrote: builds it statically, boots QEMU's i440FX (-M pc) and
# Q35 (-M q35) machines with a Debian kernel and a busybox initramfs whose init runs it, and
# compares what romwrite printed with what the guest kernel reports. Always under TCG; every
# wait is bounded. Ends with "guest: N passed, N failed"; the status is non-zero on any failure.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${GUEST_BUILD_DIR:-$top/build/gcc}
work=$build/guest
jobs=${GUEST_JOBS:-6}
start=$(date +%s.%N)

# The guests' kernel: Debian's cloud kernel, downloaded into the build folder and unpacked there,
# never installed (installing a kernel repoints this machine's /vmlinuz and boot set-up). Kept
# between runs in $build/guest-kernel; without package lists or network, the one fetched before.
guest_kernel() {
  local cache=$build/guest-kernel package version= deb=
  mkdir -p "$cache/deb"
  package=$(apt-cache depends linux-image-cloud-amd64 2>/dev/null |
    awk '$1 == "Depends:" && $2 ~ /^linux-image-[0-9]/ { print $2; exit }')
  [ -z "$package" ] || version=$(apt-cache policy "$package" 2>/dev/null |
    awk '$1 == "Candidate:" && $2 != "(none)" { print $2 }')
  if [ -n "$version" ]; then
    deb=$cache/deb/${package}_${version/:/%3a}_amd64.deb
    # As root, apt would download as its own user, who may not write into the build folder.
    [ -f "$deb" ] || (cd "$cache/deb" && apt-get download -q -o APT::Sandbox::User=root \
      "$package=$version" >/dev/null 2>&1) || true
  fi
  if [ -z "$deb" ] || [ ! -f "$deb" ]; then
    deb=$(ls -t "$cache"/deb/linux-image-*-cloud-amd64_*_amd64.deb 2>/dev/null | head -n 1 || true)
  fi
  [ -n "$deb" ] || return 0
  for old in "$cache"/deb/*.deb; do [ "$old" = "$deb" ] || rm -f "$old"; done
  if [ "$(cat "$cache/unpacked" 2>/dev/null)" != "${deb##*/}" ]; then
    rm -rf "$cache/root" "$cache/unpacked"
    dpkg -x "$deb" "$cache/root" && echo "${deb##*/}" > "$cache/unpacked"
  fi
  ls "$cache"/root/boot/vmlinuz-* 2>/dev/null | head -n 1 || true
}

for need in qemu-system-x86_64 cpio gzip apt-get dpkg; do
  command -v "$need" >/dev/null || { echo "guest: $need is missing (scripts/setup.sh installs it)"; echo "guest: 0 passed, 1 failed"; exit 1; }
done
kernel=$(guest_kernel)
busybox=$(command -v busybox || true)
if [ -z "$kernel" ] || [ -z "$busybox" ]; then
  echo "guest: no cloud kernel (Debian's linux-image-cloud-amd64 could not be downloaded; run apt-get update as root) or no busybox (scripts/setup.sh installs it)"
  echo "guest: 0 passed, 1 failed"
  exit 1
fi

# romwrite linked statically from the g++ build's objects (the sanitizer build cannot link so).
if [ ! -f "$build/CMakeCache.txt" ]; then
  (cd "$top" && cmake --preset gcc >/dev/null)
fi
cmake --build "$build" -j "$jobs" --target romwrite_static guest_bridge_probe romsim >/dev/null
rm -rf "$work"
mkdir -p "$work/root/bin"
strip --strip-debug -o "$work/root/bridge_probe" "$build/tests/guest_bridge_probe"
strip --strip-debug -o "$work/root/romwrite" "$build/romwrite_static"
cp "$busybox" "$work/root/bin/busybox"
ln -s busybox "$work/root/bin/sh"
cp "$top/tests/guest/init" "$work/root/init"
chmod 755 "$work/root/init" "$work/root/romwrite"
(cd "$work/root" && find . | cpio -o -H newc --quiet | gzip -1) > "$work/initrd.gz"

# Devices beyond the defaults: a bridge with a device on bus 1, a multi-function device, and a
# device in a slot above the scan range.
devices=(-device pci-bridge,id=b1,chassis_nr=1,addr=0x9 -device e1000,bus=b1,addr=0x3
         -device e1000,addr=0x6.0,multifunction=on -device e1000,addr=0x6.1
         -device e1000,addr=0x18)

boot() {
  local machine=$1 began
  began=$(date +%s.%N)
  timeout 50 qemu-system-x86_64 -accel tcg -M "$machine" -m 256 -nographic -no-reboot -nic none \
    -kernel "$kernel" -initrd "$work/initrd.gz" -append "console=ttyS0 quiet panic=-1" \
    "${devices[@]}" </dev/null 2>&1 | tr -d '\r' > "$work/$machine.log" || true
  echo "$(date +%s.%N) - $began" | bc > "$work/$machine.seconds"
}

# The power-cut guest: a FAT16 stick as the medium makes it, with a simulated PC in
# ROMWRITE/SIMPC, and a raw disk that takes copies of the stick as its device holds them
# (tests/guest/powercut): what a power cut after the backup's first note and after its last,
# and after a write's verdict, leaves on the stick. Its own small initramfs: busybox, romwrite, the kernel's virtio
# and FAT modules.
fat=$work/fat
modules=${kernel%/boot/vmlinuz-*}/lib/modules/${kernel##*/vmlinuz-}
mkdir -p "$fat/root/bin" "$fat/root/modules"
cp "$busybox" "$fat/root/bin/busybox"
ln -s busybox "$fat/root/bin/sh"
cp "$work/root/romwrite" "$fat/root/romwrite"
cp "$top/tests/guest/powercut" "$fat/root/init"
chmod 755 "$fat/root/init"
n=10
for m in drivers/virtio/virtio_ring drivers/virtio/virtio drivers/virtio/virtio_pci_legacy_dev \
         drivers/virtio/virtio_pci_modern_dev drivers/virtio/virtio_pci drivers/block/virtio_blk \
         fs/fat/fat fs/fat/vfat fs/nls/nls_cp437 fs/nls/nls_ascii fs/nls/nls_utf8; do
  [ -f "$modules/kernel/$m.ko" ] && cp "$modules/kernel/$m.ko" "$fat/root/modules/$n-${m##*/}.ko"
  n=$((n + 1))
done
(cd "$fat/root" && find . | cpio -o -H newc --quiet | gzip -1) > "$fat/initrd.gz"
"$build/romsim" init "$fat/lab" 2>/dev/null
cp -r "$fat/lab" "$fat/expected"
(cd "$fat/expected" && printf 1 | "$build/romsim" run >/dev/null 2>&1) || true
export MTOOLS_SKIP_CHECK=1
mkfs.fat -C -F 16 -n ROMWRITE "$fat/stick.img" 16384 >/dev/null
mmd -i "$fat/stick.img" ::/ROMWRITE
mcopy -i "$fat/stick.img" -s "$fat/lab" ::/ROMWRITE/SIMPC
truncate -s 48M "$fat/snapshots.img"
boot_fat() {
  local began
  began=$(date +%s.%N)
  timeout 60 qemu-system-x86_64 -accel tcg -M pc -m 256 -nographic -no-reboot -nic none \
    -kernel "$kernel" -initrd "$fat/initrd.gz" -append "console=ttyS0 quiet panic=-1" \
    -drive file="$fat/stick.img",format=raw,if=virtio \
    -drive file="$fat/snapshots.img",format=raw,if=virtio \
    </dev/null 2>&1 | tr -d '\r' > "$work/fat.log" || true
  echo "$(date +%s.%N) - $began" | bc > "$work/fat.seconds"
}

# Guests side by side, each with two processors of its own (its processor's thread and QEMU's
# own): the refresh delay the pc and q35 guests time runs long, by two or three times, when a
# guest shares a processor, so on fewer processors the guests boot in turn.
if [ "$(nproc)" -ge 6 ]; then
  boot pc & pc_pid=$!
  boot q35 & q35_pid=$!
  boot_fat & fat_pid=$!
  wait "$pc_pid" "$q35_pid" "$fat_pid" || true
elif [ "$(nproc)" -ge 4 ]; then
  boot pc & pc_pid=$!
  boot q35 & q35_pid=$!
  wait "$pc_pid" "$q35_pid" || true
  boot_fat
else
  boot pc
  boot q35
  boot_fat
fi

# From here every check is counted, none ends the script.
set +e
passed=0
failed=0
check() {  # check NAME CONDITION-STATUS [DETAIL]
  if [ "$2" = 0 ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "guest: FAILED $1${3:+: $3}"
  fi
}

section() {  # section LOG NAME
  # The marker lines stand alone; the firmware's last words may precede the first one.
  awk -v name="$2" '$0 == "@@end " name { on = 0 } on { print } $0 ~ ("@@begin " name "$") { on = 1 }' "$1"
}

for machine in pc q35; do
  log=$work/$machine.log
  grep -q '@@done$' "$log"; check "$machine: the guest ran to its end" $? "see $log"
  kernel_view=$(section "$log" kernel)
  [ -n "$kernel_view" ] && grep -q '^01:03.0 8086:100E$' <<<"$kernel_view"
  check "$machine: the kernel lists the device behind the bridge" $?
  mode=os
  listed=$(section "$log" "list.$mode" | grep -E '^[0-9a-f]{2}:[0-9a-f]{2}\.0 ')
  diff_out=$(diff <(echo "$kernel_view") <(echo "$listed"))
  [ -z "$diff_out" ]; check "$machine --pci $mode: --list names the kernel's function-0 devices" $? "$diff_out"
  [ "$(section "$log" "list-status.$mode")" = 0 ]; check "$machine --pci $mode: --list ends with status 0" $?
  # Port 61h is answered from the monotonic clock: the delay is one second of real time even
  # where QEMU flips the bit on every read (14.8-15.6 ms before).
  refresh_ms=$(section "$log" "list.$mode" | sed -nE 's/^Port 61h refresh bit: toggles; the one-second refresh delay took ([0-9]+)\.[0-9] ms$/\1/p')
  [ -n "$refresh_ms" ] && [ "$refresh_ms" -ge 1005 ] && [ "$refresh_ms" -le 1500 ]
  check "$machine --pci $mode: the refresh delay says the bit toggles and takes about 1,000 ms" $? "${refresh_ms:-no} ms"
  run=$(section "$log" "run.$mode")
  grep -qF 'KXT6630EZ BIOS loader Version 1.20, April 17, 1998' <<<"$run" && grep -qxF 'No KXT6630EZ on the PCI bus' <<<"$run"
  check "$machine --pci $mode: a plain run prints the banner and finds no adapter" $? "$run"
  [ "$(section "$log" "run-status.$mode")" = 1 ]; check "$machine --pci $mode: a plain run ends with status 1" $?

  # QEMU's bridges keep the reserved bits of 0CF8h, so the program would take them for
  # mechanism 2: direct access is refused there before the program runs, after the one probe.
  mode=direct
  for what in list run; do
    err=$(section "$log" "$what-err.$mode")
    [ "$(section "$log" "$what-status.$mode")" = 2 ] && [ "$(wc -l <<<"$err")" = 1 ] &&
      grep -qF 'romwrite: --pci direct: the host bridge keeps the reserved bits of port 0CF8h (FF000000 written, FF000000 read back)' <<<"$err" &&
      [ -z "$(section "$log" "$what.$mode")" ]
    check "$machine --pci $mode: $what is refused with status 2 and one line" $? "$err"
  done
  direct_listed=$(section "$log" direct-mech1)
  diff_out=$(diff <(echo "$kernel_view") <(echo "$direct_listed"))
  [ -z "$diff_out" ]
  check "$machine --pci direct: the program's mechanism-1 reads on the real ports name the kernel's devices" $? "$diff_out"
  [ "$(section "$log" trace.direct)" = "$(printf 'out32 0CF8 FF000000\nin32 0CF8 FF000000\nout32 0CF8 00000000')" ]
  check "$machine --pci $mode: the refusal follows the one probe of 0CF8h" $? "$(section "$log" trace.direct)"

  # Besides the configuration reads that stand in for the BIOS service, the only real port an
  # os-mode run touches is 61h, read by the refresh delay of --list.
  trace_list=$(section "$log" trace.list)
  [ "$(sed -n 1p <<<"$trace_list" | cut -d' ' -f2)" -gt 0 ] 2>/dev/null && [ "$(wc -l <<<"$trace_list")" = 2 ]
  check "$machine --pci os: the --list trace holds reads of port 61h and nothing else" $? "$trace_list"
  trace_run=$(section "$log" trace.run)
  [ "$(sed -n 1p <<<"$trace_run")" = "port-61-reads 0" ] && [ "$(wc -l <<<"$trace_run")" = 2 ] &&
    [ "$(sed -n 2p <<<"$trace_run" | cut -d' ' -f2)" -gt 0 ] 2>/dev/null
  check "$machine --pci os: a plain run's trace holds no port access" $? "$trace_run"
  [ "$(section "$log" backup-status)" = 1 ] && [ "$(section "$log" backup-files)" = machine.toml ] &&
    [ "$(section "$log" backup-err | grep -cvF 'romwrite: backup: saved /tmp/saved/machine.toml (the machine, for romsim -m')" = 0 ] &&
    grep -qxF 'No KXT6630EZ on the PCI bus' <<<"$(section "$log" backup-run)"
  check "$machine: --backup without an adapter saves only the machine file and the run goes on" $? "$(section "$log" backup-err)"
  # The machine file copied out through the serial console: romsim reads it and shows the
  # kernel's devices, as --list lists them.
  mkdir -p "$work/$machine-pc1"
  section "$log" machine.toml > "$work/$machine-pc1/machine.toml"
  shown=$("$build/romsim" show -m "$work/$machine-pc1" 2>"$work/$machine-pc1/show-err")
  show_status=$?
  show_listed=$(sed -nE 's/^device: bus ([0-9]+) slot ([0-9]+), ([0-9A-F]{4}:[0-9A-F]{4})$/\1 \2 \3/p' <<<"$shown" |
    while read -r b s id; do printf '%02x:%02x.0 %s\n' "$b" "$s" "$id"; done | sort)
  [ "$(section "$log" machine-status)" = 0 ] && [ -z "$(section "$log" machine-run)" ] &&
    grep -q '^# Made by romwrite .* --backup-only on .*, PCI access --pci os\.$' "$work/$machine-pc1/machine.toml" &&
    [ "$show_status" = 0 ] && grep -qxF 'bridge: configuration mechanism 1, PCI BIOS service present; the program finds mechanism 1' <<<"$shown" &&
    [ "$show_listed" = "$listed" ] && ! grep -q '^adapter' <<<"$shown"
  check "$machine: --backup-only writes a machine file romsim reads, its devices the kernel's" $? \
    "status $(section "$log" machine-status), show $show_status: $(cat "$work/$machine-pc1/show-err") $(diff <(echo "$listed") <(echo "$show_listed"))"
  user_err=$(section "$log" user-err.direct)
  [ "$(section "$log" user-status.direct)" = 2 ] && [ "$(wc -l <<<"$user_err")" = 1 ] &&
    grep -qE '^romwrite: no port access: ioperm\(0CF8h-0CFFh\): Operation not permitted' <<<"$user_err" &&
    [ -z "$(section "$log" user.direct)" ]
  check "$machine: a user without port access gets status 2 and one line when the run needs ports" $? "$user_err"
  user_listed=$(section "$log" user.os | grep -E '^[0-9a-f]{2}:[0-9a-f]{2}\.0 ')
  [ "$(section "$log" user-status.os)" = 0 ] && [ "$user_listed" = "$listed" ]
  check "$machine: without an adapter an os-mode --list needs no port and any user may run it" $? "$(section "$log" user-err.os)"

  # ioperm, not iopl: the granted ports answer, a port beside them kills the process.
  fence=$(section "$log" fence)
  grep -qE '^fence: in32 CFC inside the grant [0-9A-F]{8}$' <<<"$fence" && ! grep -q 'FFFFFFFF$' <<<"$fence" &&
    grep -qxF 'fence: in8 0080 outside the grant: killed by signal 11' <<<"$fence"
  check "$machine: the kernel grants the fence's ports and no other" $? "$fence"

  lockdown_err=$(section "$log" lockdown-err)
  grep -qF '[integrity]' <<<"$(section "$log" lockdown-set)" &&
    [ "$(section "$log" lockdown-status)" = 2 ] && [ "$(wc -l <<<"$lockdown_err")" = 1 ] &&
    [ "$lockdown_err" = "romwrite: the kernel is locked down (integrity), as under Secure Boot, and refuses port access even to root: switch Secure Boot off in the PC's firmware setup and run again; nothing was touched" ] &&
    [ -z "$(section "$log" lockdown)" ]
  check "$machine: under lockdown one line says to switch Secure Boot off, status 2" $? "$(section "$log" lockdown-set) / $lockdown_err"
done

# The stick after each cut: every file the guest saw under the folder is there whole (its MD5
# and size as the guest read them), no temporary is left, and the file system is consistent
# but for clusters that no file holds (the lock file's process number is not flushed: after a
# cut the lock file is empty and its cluster unused).
log=$work/fat.log
grep -q '@@done$' "$log"; check "fat: the guest ran to its end" $? "see $log"
[ -z "$(section "$log" mount-err)" ]; check "fat: the guest mounts the stick" $? "$(section "$log" mount-err)"
whole() {  # whole SNAPSHOT FOLDER SUMS: the files of SUMS, as SNAPSHOT holds them under FOLDER
  local snap=$1 folder=$2 crc size name got bad=""
  while read -r crc size name; do
    got=$(mcopy -n -i "$snap" "::$folder/${name#./}" - 2>/dev/null | md5sum | cut -d' ' -f1)
    got="$got $(mcopy -n -i "$snap" "::$folder/${name#./}" - 2>/dev/null | wc -c)"
    [ "$got" = "$crc $size" ] || bad="$bad ${name#./} ($got, not $crc $size)"
  done <<<"$3"
  [ -n "$3" ] && [ -z "$bad" ] || { echo "${bad:-no files}"; return 1; }
}
dd if="$fat/snapshots.img" of="$fat/backup-cut.img" bs=1M count=16 status=none
dd if="$fat/snapshots.img" of="$fat/write-cut.img" bs=1M skip=16 count=16 status=none
dd if="$fat/snapshots.img" of="$fat/first-cut.img" bs=1M skip=32 count=16 status=none
backup_err=$(section "$log" backup-err)
backup_sums=$(section "$log" backup-sums)
[ "$(section "$log" backup-status)" = 0 ] && [ "$(section "$log" snapshot-status.0)" = 0 ] &&
  grep -qF 'romwrite: backup: saved /mnt/ROMWRITE/BACKUP/BK2/00-06.rom (the whole chip, 128 KB)' <<<"$backup_err" &&
  grep -qF 'romwrite: backup: saved /mnt/ROMWRITE/BACKUP/BK2/machine.toml' <<<"$backup_err" &&
  grep -q ' ./BK2/rehearsal/00-06.rom$' <<<"$backup_sums"
check "fat: --backup-only on the stick says each file saved" $? "$backup_err"
first=$(section "$log" backup-first)
first_sums=$(grep -F " ./$first" <<<"$backup_sums" | grep -v '/rehearsal/')
[ "$(section "$log" snapshot-status.32)" = 0 ] && [ "$(wc -l <<<"$first_sums")" = 1 ] &&
  cut=$(whole "$fat/first-cut.img" /ROMWRITE/BACKUP "$first_sums")
check "fat: a power cut at once after the backup's first note leaves that file whole" $? "${first:-no note}: $cut"
cut=$(whole "$fat/backup-cut.img" /ROMWRITE/BACKUP "$backup_sums")
check "fat: a power cut after the backup's last note leaves every file whole" $? "$cut"
leftover=$(mdir -/ -b -i "$fat/backup-cut.img" ::/ROMWRITE/BACKUP 2>&1 | grep -i '\.tmp$')
[ -z "$leftover" ]; check "fat: the cut backup leaves no temporary" $? "$leftover"
fsck_out=$(fsck.fat -n "$fat/backup-cut.img" 2>&1 | grep -v -e '^fsck.fat ' -e '^Dirty bit is set' -e 'properly unmounted' -e '^ *Automatically removing dirty bit' -e '^Leaving filesystem unchanged' -e '^Checking we can access the last sector' -e '^\*\*\* Filesystem was changed' -e '^/.*: [0-9]* files, [0-9/]* clusters$' -e '^ 1) Remove dirty bit' -e '^ 2) No action' -e '^Reclaimed [0-9]* unused clusters\? ' -e '^$')
[ -z "$fsck_out" ]; check "fat: fsck.fat finds nothing wrong after the backup's cut" $? "$fsck_out"
write_sums=$(section "$log" write-sums)
expected="$(md5sum < "$fat/expected/adapter1.rom" | cut -d' ' -f1) $(wc -c < "$fat/expected/adapter1.rom")"
[ "$(section "$log" write-verdict)" = seen ] && [ "$(section "$log" snapshot-status.16)" = 0 ] &&
  grep -qxF "$expected ./adapter1.rom" <<<"$write_sums"
check "fat: the write on the stick's simulated PC says Write successfully and changes the chip" $? "$(section "$log" write-err)"
cut=$(whole "$fat/write-cut.img" /ROMWRITE/SIMPC "$write_sums")
check "fat: kill -9 and a power cut at once after the verdict leave the new ROM in the chip file" $? "$cut"

elapsed=$(echo "$(date +%s.%N) - $start" | bc)
printf 'guest: logs in %s; the pc guest %.1f s, the q35 guest %.1f s, the FAT stick guest %.1f s, %.1f s in all\n' \
  "$work" "$(cat "$work/pc.seconds")" "$(cat "$work/q35.seconds")" "$(cat "$work/fat.seconds")" "$elapsed"
echo "guest: $passed passed, $failed failed"
[ "$failed" = 0 ]
