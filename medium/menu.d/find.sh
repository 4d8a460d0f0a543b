# Finding the medium the PC booted from, telling where the backups and the log go, and noticing
# a medium that was pulled out. Sourced by the menu.
#
# After find_medium: $device and $kind (vfat or iso9660) of the medium mounted at $medium;
# $images, the folder of the image files; $store, the folder whose ROMWRITE/BACKUP and
# ROMWRITE/LOG.TXT take the backups and the log, with $store_where saying where that is, and
# $memory=1 when it is only memory.

medium=/run/medium
probe=/run/probe
# A FAT medium the technician chose for the backups when the medium is a CD.
chosen_store=/run/store

# The boot sector of /dev/NAME in $sector, and the offset of its FAT extended boot record's
# signature in $at; status 1 when it holds no FAT file system.
fat_sector() {  # fat_sector NAME
  sector=/tmp/boot-sector
  dd if="/dev/$1" of="$sector" bs=512 count=1 2> /dev/null || return 1
  # FAT32 keeps its boot signature (29h), serial and label at 66, 67 and 71; FAT12 and FAT16 at
  # 38, 39 and 43.
  at=38
  [ "$(dd if="$sector" bs=1 skip=82 count=5 2> /dev/null)" = FAT32 ] && at=66
  [ "$(od -An -tx1 -j "$at" -N1 "$sector" | tr -d ' ')" = 29 ]
}

# The volume serial number of the FAT file system on /dev/NAME, from its boot sector alone
# (nothing is mounted to learn it), or nothing when it holds no FAT file system.
fat_serial() {  # fat_serial NAME
  fat_sector "$1" || return 1
  # shellcheck disable=SC2046  # four bytes, least significant first
  set -- $(od -An -tx1 -j $((at + 1)) -N4 "$sector")
  [ $# = 4 ] && echo "$4$3$2$1" | tr 'a-f' 'A-F'
}

# The volume label of the FAT file system on /dev/NAME, from its boot sector.
fat_label() {  # fat_label NAME
  fat_sector "$1" || return 1
  dd if="$sector" bs=1 skip=$((at + 5)) count=11 2> /dev/null | sed 's/[^ -~]/?/g; s/ *$//'
}

# The size of /dev/NAME in MB, and how it is attached, as the screen shows them.
disk_words() {  # disk_words NAME
  sectors=$(cat "/sys/class/block/$1/size" 2> /dev/null || echo 0)
  case $(readlink -f "/sys/class/block/$1") in
    */usb*) bus=USB ;;
    */ata* | */ide*) bus="IDE/SATA" ;;
    *) bus=disk ;;
  esac
  case $1 in sr* | fd*) bus=${1%%[0-9]*} ;; esac
  [ "$bus" = sr ] && bus=CD
  [ "$bus" = fd ] && bus=floppy
  echo "$((sectors / 2048)) MB, $bus"
}

# Whether the CD or whole disk /dev/NAME holds this medium's ISO 9660 file system (its
# ROMWRITE/MEDIUM.ID); it is mounted read-only for the look and unmounted again.
is_medium_cd() {  # is_medium_cd NAME
  mount -t iso9660 -o ro "/dev/$1" "$probe" 2> /dev/null || return 1
  found=1
  [ "$(cat "$probe/ROMWRITE/MEDIUM.ID" 2> /dev/null)" = "$medium_id" ] && found=0
  umount "$probe"
  return $found
}

# Every device that holds this medium, one "NAME KIND" a line: FAT partitions with its serial
# number (another stick, or a PC's own EFI system partition, never matches and is never
# mounted), then CDs and whole disks with its ISO 9660 file system, unless a partition of the
# same disk matched (a hybrid ISO written to a stick is one medium, not two). Every stick
# written from one image has the same serial number, so there may be several.
medium_candidates() {
  matched=" "
  for path in /sys/class/block/*; do
    [ -e "$path/partition" ] || continue
    name=${path##*/}
    if [ "$(fat_serial "$name")" = "$medium_id" ]; then
      echo "$name vfat"
      matched="$matched$(basename "$(dirname "$(readlink -f "$path")")") "
    fi
  done
  for path in /sys/class/block/*; do
    [ -e "$path/partition" ] && continue
    name=${path##*/}
    case $name in loop* | ram* | zram*) continue ;; esac
    case $matched in *" $name "*) continue ;; esac
    is_medium_cd "$name" && echo "$name iso9660"
  done
}

# The names of the block devices, to tell when the kernel has stopped adding disks.
block_devices() { ls /sys/class/block | tr '\n' ' '; }

# Waits (at most 8 s) until no disk has come or gone for 2 s: a second stick or a slow hub may
# show up a moment after the first medium, and the choice must see it.
settle_disks() {
  seen=$(block_devices)
  steady=0
  waited=0
  while [ "$steady" -lt 2 ] && [ "$waited" -lt 8 ]; do
    sleep 1
    waited=$((waited + 1))
    now=$(block_devices)
    if [ "$now" = "$seen" ]; then
      steady=$((steady + 1))
    else
      steady=0
      seen=$now
    fi
  done
}

# Mounts the candidate "NAME KIND" at $medium, read-only.
take_candidate() {  # take_candidate NAME KIND
  mount -t "$2" -o ro "/dev/$1" "$medium" 2> /dev/null || return 1
  device=$1
  kind=$2
}

# More than one device holds the medium (sticks written from one image share its serial
# number): the technician says which, from their names, sizes and buses; none is taken silently.
choose_candidate() {  # choose_candidate "NAME KIND" ...
  while :; do
    echo
    echo "More than one disk holds this medium (sticks written from one image look"
    echo "alike). Which one did the PC boot from? The others are left alone."
    n=0
    for candidate in "$@"; do
      n=$((n + 1))
      name=${candidate% *}
      label=$(fat_label "$name")
      echo "  $n  /dev/$name  $(disk_words "$name")${label:+, label $label}"
    done
    echo "Press its number."
    read_key
    case $key in
      [1-9])
        [ "$key" -le $# ] || continue
        eval "candidate=\${$key}"
        # shellcheck disable=SC2086  # name and kind
        take_candidate $candidate && return 0
        echo "It cannot be mounted now."
        ;;
    esac
  done
}

# One look at the disks: status 0 with the medium mounted read-only.
look_once() {
  candidates=$(medium_candidates)
  [ -n "$candidates" ] || return 1
  settle_disks
  candidates=$(medium_candidates)
  saved_ifs=$IFS
  IFS='
'
  set -f
  # shellcheck disable=SC2086  # one candidate a line
  set -- $candidates
  set +f
  IFS=$saved_ifs
  if [ $# = 1 ]; then
    # shellcheck disable=SC2086  # name and kind
    take_candidate $1
  else
    choose_candidate "$@"
  fi
}

# Where the backups and the log go: the medium's own FAT partition when it can be written, a
# FAT medium chosen for them when the medium is a CD, else memory.
decide_store() {
  memory=0
  store=$medium
  store_where="ROMWRITE/BACKUP/ and ROMWRITE/LOG.TXT on the medium, /dev/$device"
  images=$medium/ROMWRITE
  if [ "$kind" = iso9660 ] && grep -q " $chosen_store vfat rw," /proc/mounts; then
    store=$chosen_store
    store_where="ROMWRITE/BACKUP/ and ROMWRITE/LOG.TXT on $(cat /run/menu/store-name)"
    images=$store/ROMWRITE
  elif ! grep -q " $medium vfat rw," /proc/mounts; then
    memory=1
    store=/run/memory
    store_where="memory only ($store): LOST AT POWER-OFF"
    mkdir -p "$store/ROMWRITE/BACKUP"
  fi
  backups=$store/ROMWRITE/BACKUP
  log_file=$store/ROMWRITE/LOG.TXT
}

find_medium() {
  mkdir -p "$medium" "$probe" /run/menu
  kind=
  device=
  # Found by an earlier menu already.
  # shellcheck disable=SC2046  # device and type
  set -- $(awk -v at="$medium" '$2 == at { print $1, $3 }' /proc/mounts)
  if [ $# = 2 ]; then
    device=${1#/dev/}
    kind=$2
    decide_store
    return 0
  fi
  echo "Looking for the medium: the FAT partition with serial number $medium_id, or a CD"
  # By the clock, not by the number of looks: a look at many disks takes its time too.
  began=$(date +%s)
  told=0
  while :; do
    look_once && break
    elapsed=$(($(date +%s) - began))
    [ "$elapsed" -lt "$wait_seconds" ] || break
    if [ $((elapsed / 5)) -gt "$told" ]; then
      told=$((elapsed / 5))
      echo "  still looking for the medium after $((told * 5)) s (at most $wait_seconds s)"
    fi
    sleep 1
  done
  [ -n "$kind" ] || return 1
  if [ "$kind" = vfat ]; then
    # Only the medium's own partition is ever mounted read-write. "flush" writes each file out
    # when it is closed, so a backup survives even a stick pulled without powering off. A
    # write-protected stick refuses: the kernel's words are kept off the screen, the menu's say it.
    if ! mount -o remount,rw,flush "$medium" 2> /run/menu/remount.err; then
      say "The medium /dev/$device is write-protected: it cannot take the backups or the log."
    fi
  fi
  decide_store
  return 0
}

mounted() { grep -q " $1 " /proc/mounts; }

# Whether the medium found is still there: its device known to the kernel and its folder
# readable. A stick pulled out leaves a dead mount behind, which is let go of here; so does a
# stick chosen for the backups of a CD, whose loss sends them back to memory.
medium_present() {
  if [ "$store" = "$chosen_store" ] && ! { [ -e "/sys/class/block/$(cat /run/menu/store-device)" ] &&
    ls "$chosen_store/" > /dev/null 2>&1; }; then
    umount -l "$chosen_store" 2> /dev/null
    echo
    echo "The stick chosen for the backups ($(cat /run/menu/store-name)) is gone: the backups"
    echo "and the log go to memory until F chooses a stick again."
    decide_store
  fi
  [ -n "$device" ] && [ -e "/sys/class/block/$device" ] && ls "$medium/" > /dev/null 2>&1 && return 0
  mounted "$medium" && umount -l "$medium" 2> /dev/null
  return 1
}

# The FAT file systems a CD-booted PC could keep the backups on (sticks, floppies), one NAME a
# line: every partition or whole disk with a FAT boot sector, none mounted to learn it.
fat_media() {
  for path in /sys/class/block/*; do
    name=${path##*/}
    case $name in loop* | ram* | zram* | sr*) continue ;; esac
    [ "$name" = "$device" ] && continue
    fat_sector "$name" && echo "$name"
  done
}

# Booted from a CD: the technician picks a writable FAT medium for the image files, the backups
# and the log; only the one picked is mounted (read-write).
choose_store() {
  media=$(fat_media)
  echo
  if [ -z "$media" ]; then
    echo "No FAT medium (USB stick or floppy) is attached: plug one in, press F again."
    return 1
  fi
  # shellcheck disable=SC2086  # one name a line
  set -- $media
  echo "Where should the image files be read from and the backups and the log go?"
  n=0
  for name in "$@"; do
    n=$((n + 1))
    label=$(fat_label "$name")
    echo "  $n  /dev/$name  $(disk_words "$name")${label:+, label $label}"
  done
  echo "  M  back to the menu"
  while :; do
    read_key
    case $key in
      [1-9])
        [ "$key" -le $# ] || continue
        eval "name=\${$key}"
        mkdir -p "$chosen_store"
        if ! mount -t vfat -o rw,flush "/dev/$name" "$chosen_store" 2> /dev/null; then
          echo "/dev/$name cannot be mounted read-write (write-protected?): choose another."
          continue
        fi
        mkdir -p "$chosen_store/ROMWRITE/BACKUP"
        label=$(fat_label "$name")
        echo "/dev/$name${label:+ ($label)}" > /run/menu/store-name
        echo "$name" > /run/menu/store-device
        decide_store
        return 0
        ;;
      M | ESC) return 1 ;;
    esac
  done
}
