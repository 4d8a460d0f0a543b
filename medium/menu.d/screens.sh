# The menu's screens: the main menu with the image files, the run and its outcome, the restore
# list, the unattended run of AUTO.TXT, the shell and the power-off. Sourced by the menu.

# The largest file that can be an image: the largest chip's whole contents.
image_limit=131072
# The menu's countdowns, in seconds.
countdown_seconds=10

# A name as the screen can show it, as romwrite shows the names it cannot print: every byte that
# is no printable ASCII (a control byte, each byte of a letter in UTF-8) becomes \xHH, so that
# two names that differ look different.
shown() {
  printf '%s' "$1" | od -An -v -tx1 | tr -s ' ' '\n' | while read -r byte; do
    case $byte in
      '') ;;
      2? | 3? | 4? | 5? | 6? | 7[0-9a-e]) printf '%b' "\\0$(printf %o "0x$byte")" ;;
      *) printf '\\x%s' "$(echo "$byte" | tr a-f A-F)" ;;
    esac
  done
}

# The first line of every screen.
header() {
  echo
  if [ -n "$simpc" ]; then
    echo "ROMWRITE flashing medium  *** SIMULATED PC (ROMWRITE/SIMPC): no card touched"
  else
    echo "ROMWRITE flashing medium"
  fi
}

where_line() {
  if [ -n "$simpc" ]; then
    say "SIMULATED PC. Backups and log: $store_where"
  else
    say "Backups and log: $store_where"
  fi
}

secure_boot_note() {
  state_of_lockdown=$(cat /sys/kernel/security/lockdown 2> /dev/null)
  case $state_of_lockdown in
    *"[integrity]"* | *"[confidentiality]"*)
      echo
      echo "NOTE: the kernel is locked down (Secure Boot is on): it refuses port access,"
      echo "so romwrite cannot reach the adapters here. Turn Secure Boot off in the PC's"
      echo "firmware set-up and boot the medium again to flash."
      ;;
  esac
}

# The simulated PC the medium holds (ROMWRITE/SIMPC/machine.toml), in $simpc, or nothing.
find_simpc() {
  simpc=
  [ -f "$images/SIMPC/machine.toml" ] && simpc=$images/SIMPC
  return 0
}

power_off() {
  cd /
  echo
  echo "Writing everything out to the medium..."
  sync
  for at in "$chosen_store" "$medium"; do
    mounted "$at" || continue
    umount "$at" 2> /dev/null || mount -o remount,ro "$at" 2> /dev/null
    sync
  done
  if mounted "$medium" || mounted "$chosen_store"; then
    echo "The medium could not be unmounted; it was written out and is read-only now."
  else
    echo "The medium is unmounted."
  fi
  echo "Powering off."
  poweroff -f
  sleep 5
  echo "The PC did not power off: it is safe to switch it off now."
  while :; do sleep 60; done
}

# P: powers off, after a Y to each warning that applies (a card left half-written, backups in
# memory only); status 1 when the technician says N.
ask_power_off() {
  if any_failed; then
    echo
    say "A WRITE FAILED on $(cat "$state"/failed/* | sed ':a; N; s/\n/, /; ba') and was not" \
      "written again: that chip holds no whole BIOS, and the card will not start after a" \
      "power-off."
    echo "Power off all the same? (Y/N)"
    ask_yes || return 1
  fi
  if [ "$memory" = 1 ]; then
    echo
    say "The backups and the log of this boot are in memory only ($store) and are lost" \
      "at power-off (copy them off from the shell first)."
    echo "Power off all the same? (Y/N)"
    ask_yes || return 1
  fi
  power_off
}

# Before a write with the backups in memory only: status 0 when the technician says Y.
memory_ok() {
  [ "$memory" = 1 ] || return 0
  echo
  say "The backups of this run go to memory only ($store) and are lost at power-off."
  if [ "$kind" = iso9660 ]; then
    echo "(F at the menu chooses a USB stick or floppy for them.)"
    echo "Write all the same? (Y/N)"
  else
    echo "Write all the same? (Y/N)"
  fi
  ask_yes
}

shell() {
  terminal_sane
  echo
  echo "A shell (busybox). The medium's files are in $images;"
  echo "'exit' goes back to the menu."
  (cd "$images" 2> /dev/null || cd /; exec sh)
  drop_typed_keys
}

# The medium is still there, or found again after it was pulled out and put back; status 1 when
# it is not found (the technician was told and has chosen what next).
ensure_medium() {
  if medium_present; then
    find_simpc
    return 0
  fi
  echo
  echo "The medium /dev/$device is gone (pulled out?). Put it back, then press a key to"
  echo "look for it again (S shell, P power off)."
  device=
  kind=
  while :; do
    read_key
    case $key in
      S) shell ;;
      P) ask_power_off ;;
      '') ;;
      *) break ;;
    esac
  done
  find_medium && find_simpc && return 0
  not_found_screen
  return 1
}

not_found_screen() {
  echo
  echo "The medium was not found after $wait_seconds s: no FAT partition had the serial"
  echo "number $medium_id, and no CD held this medium's ROMWRITE/MEDIUM.ID."
  echo "Disks seen: $(ls /sys/class/block | tr '\n' ' ')"
  while :; do
    echo "  R  look again   S  shell   P  power off"
    read_key
    case $key in
      R) find_medium && find_simpc && return 0 ;;
      S) shell ;;
      P) ask_power_off ;;
    esac
  done
}

# The files of the image folder the menu offers, one a line in $state/images: regular files of
# at most 128 KB, not the medium's own files. Folders, the log and larger files cannot be images.
list_images() {
  : > "$state/images"
  for file in "$images"/*; do
    [ -f "$file" ] && [ ! -L "$file" ] || continue
    name=${file##*/}
    case $(echo "$name" | tr 'a-z' 'A-Z') in
      LOG.TXT | AUTO.TXT | MEDIUM.ID | README.TXT) continue ;;
    esac
    [ "$(stat -c %s "$file")" -le "$image_limit" ] || continue
    echo "$name" >> "$state/images"
  done
}

# What the program recognises in a file: its size and product and version, or "not a ROM image".
# Kept per file for this boot while its size and time stay the same: the menu draws its screen
# again after every key, and romwrite starts slowly on an old PC.
identify() {  # identify NAME (in the image folder)
  said=$(identified "$1")
  case $said in
    "$1: "*) shown "${said#"$1: "}" ;;
    *) echo "$(stat -c %s "$images/$1" 2> /dev/null) bytes, not identified" ;;
  esac
}

# One entry of a list, cut to fit 80 columns.
entry_line() {  # entry_line KEY WORD NAME WHAT
  text=$(printf '  %s  %s %-13s %s' "$1" "$2" "$(shown "$3")" "$4")
  printf '%s\n' "$text" | cut -c 1-79
}

# Runs romwrite with the words (options, then "--" and the program's words), says the outcome,
# shows the failure screen after a failed write, and offers to run it again.
run_and_tell() {
  last_words=$(quote_words "$@")
  for last_label; do :; done
  while :; do
    ensure_medium || return
    memory_ok || return
    run_program backup "$@"
    echo
    say_outcome "$last_label"
    if [ "$outcome" = write-failed ]; then
      failure_screen
      return
    fi
    any_failed && echo "(A card is still half-written in this boot: P asks before powering off.)"
    where_line
    echo "  R  run again   M  menu   S  shell   P  power off"
    while :; do
      read_key
      case $key in
        R) continue 2 ;;
        M) return ;;
        S) shell ;;
        P) ask_power_off ;;
        *) continue ;;
      esac
      echo "  R  run again   M  menu   S  shell   P  power off"
    done
  done
}

# B: every adapter's chip saved into a new run folder, nothing written.
backup_only() {
  ensure_medium || return
  run_program backup-only
  echo
  case $outcome in
    could-not-run | no-adapter | menu-error) say_outcome --backup-only ;;
    *)
      if [ "$status" = 0 ]; then
        say "OUTCOME: backed up, nothing written: $(shown_path "$run_dir")/ $(cd "$run_dir" && ls | tr '\n' ' ')"
      else
        say_outcome --backup-only
      fi
      ;;
  esac
  where_line
}

# L: the adapters as the program finds them.
list_adapters() {
  ensure_medium || return
  echo
  echo "$(romwrite_command) --list"
  echo
  (cd "$images" && romwrite ${simpc:+--simulated-pc "$simpc"} --list)
  listed=$?
  drop_typed_keys
  echo
  case $listed in
    0) echo "OUTCOME: listed; nothing written." ;;
    *) echo "OUTCOME: romwrite --list could not run (status $listed, see its words above)" ;;
  esac
}

# Whether a backup holds no ROM image, as the program sees it (a blank chip, or one a clear
# left): the program would refuse it as an image, so the chip is restored by clearing it.
blank_backup() {  # blank_backup FILE
  case $(identify_path "$1") in
    *"not a ROM image"*) return 0 ;;
  esac
  return 1
}

# U: the backups to restore, one key each: for each card, first its state before its first
# write in this boot, then this PC's earlier backups, newest first. The chosen file is written
# through the program's dialogue (a blank one by /C), with a backup of its own first.
restore_menu() {
  ensure_medium || return
  list=$state/restore
  : > "$list"
  for noted in "$state/first${simpc:+-simpc}"/*; do
    [ -f "$noted" ] && echo "$(cat "$noted")|before the first write in this boot" >> "$list"
  done
  id=$(pc_identity) || id=
  if [ -n "$id" ]; then
    # This PC's folders only, and of the same kind: a simulated PC's backups are never offered
    # for a real card, nor the real card's for the simulated PC.
    # shellcheck disable=SC2010  # the folder names are the medium's own
    for folder in $(ls -r "$backups" 2> /dev/null |
      grep -E "^[0-9]{8}-[0-9]{6}-$id${simpc:+-SIMPC}(-[0-9]+)?\$"); do
      for file in "$backups/$folder"/*.rom; do
        [ -f "$file" ] || continue
        grep -q -F "$file|" "$list" || echo "$file|in $folder" >> "$list"
      done
    done
  fi
  while :; do
    header
    echo "Restore a backup: the program then asks which adapter to write it into."
    where_line
    if [ ! -s "$list" ]; then
      echo "No backup of this PC on the medium yet (B makes one)."
      return
    fi
    n=0
    while IFS='|' read -r file label && [ "$n" -lt 9 ]; do
      n=$((n + 1))
      entry_line "$n" restore "${file##*/}" "$label"
      echo "        $(identify_path "$file")" | cut -c 1-79
    done < "$list"
    [ "$(wc -l < "$list")" -gt 9 ] && echo "  (older backups: from the shell, romwrite BACKUP/<folder>/<file>)"
    echo "  M  back to the menu"
    read_key
    case $key in
      [1-9])
        [ "$key" -le "$n" ] || continue
        file=$(sed -n "${key}p" "$list" | sed 's/|[^|]*$//')
        if blank_backup "$file"; then
          echo "That backup holds no ROM image (a blank chip): the chip is restored by clearing"
          echo "it (/C)."
          run_and_tell -- /C
        else
          run_and_tell -- "$(image_word "$file")"
        fi
        return
        ;;
      M | ESC) return ;;
    esac
  done
}

# A backup as the program's image file name: relative to the image folder when inside it (a
# word that begins with "/C" would be the program's clear option).
image_word() {
  case $1 in
    "$images"/*) echo "${1#"$images"/}" ;;
    *) echo "$1" ;;
  esac
}

identify_path() {
  said=$(identified "$(image_word "$1")")
  echo "${said#*: }"
}

# romwrite --identify's line for a file of the image folder, from the boot's store of them when
# the file's path, size and time are those it was identified with.
identified() {  # identified NAME
  mkdir -p "$state/identified"
  kept=$state/identified/$(printf '%s' "$images/$1" | md5sum | cut -d' ' -f1)
  stamp=$(stat -c '%s %Y' "$images/$1" 2> /dev/null)
  if [ -f "$kept" ] && [ "$(head -n 1 "$kept")" = "$stamp" ]; then
    tail -n +2 "$kept"
    return
  fi
  said=$(cd "$images" && romwrite --identify -- "$1" 2> /dev/null | head -n 1)
  printf '%s\n%s\n' "$stamp" "$said" > "$kept"
  printf '%s\n' "$said"
}

# The words of AUTO.TXT checked: --auto, --pci with os or direct, and one image file name the
# menu offers. Sets $auto_options and $auto_image, or says why not and gives status 1.
check_auto_words() {  # check_auto_words WORD...
  auto_options=
  auto_image=
  seen_auto=0
  while [ $# -gt 0 ]; do
    word=$1
    shift
    case $word in
      --auto) seen_auto=1 ;;
      --pci=os | --pci=direct) auto_options="$auto_options $word" ;;
      --pci)
        case ${1:-} in
          os | direct) auto_options="$auto_options --pci $1" ;;
          *)
            echo "AUTO.TXT: --pci takes os or direct, not \"$(shown "${1:-}")\"."
            return 1
            ;;
        esac
        shift
        ;;
      --backup | --backup=* | --backup-only | --backup-only=* | --log | --log=* | --simulated-pc | --simulated-pc=*)
        say "AUTO.TXT: $(shown "${word%%=*}") is the menu's own: it gives every run its backup folder and the log."
        return 1
        ;;
      -* | /*)
        say "AUTO.TXT: \"$(shown "$word")\" is not a word of an unattended run: --auto," \
          "--pci os|direct and one image file name."
        return 1
        ;;
      *)
        if [ -n "$auto_image" ]; then
          say "AUTO.TXT: two image files (\"$(shown "$auto_image")\", \"$(shown "$word")\"): it takes one."
          return 1
        fi
        auto_image=$word
        ;;
    esac
  done
  if [ "$seen_auto" = 0 ] || [ -z "$auto_image" ]; then
    echo "AUTO.TXT must hold --auto and one image file name, such as --auto NEWBIOS.SYS"
    return 1
  fi
  if ! grep -q -x -F -- "$auto_image" "$state/images"; then
    say "AUTO.TXT: the image file \"$(shown "$auto_image")\" is not in the ROMWRITE folder."
    return 1
  fi
}

# The countdowns may be shortened on a test rig, never lengthened: a PC whose DMI chassis asset
# tag reads "romwrite-countdown=N" (N from 1 to 10).
rig_countdown() {
  tag=$(head -n 1 "$dmi/chassis_asset_tag" 2> /dev/null)
  case $tag in
    romwrite-countdown=[1-9] | romwrite-countdown=10) countdown_seconds=${tag#*=} ;;
  esac
}

# The unattended run of ROMWRITE/AUTO.TXT, once a boot: shows what it will do, counts down (a
# key gives the menu instead), runs it, and powers off by itself only when at least one card was
# written and verified, none failed and the backups are on the medium.
auto_run() {
  [ -f "$images/AUTO.TXT" ] || return 0
  [ -e "$state/auto-done" ] && return 0
  : > "$state/auto-done"
  list_images
  line=$(head -n 1 "$images/AUTO.TXT" | tr -d '\r')
  header
  say "Unattended run (ROMWRITE/AUTO.TXT): $(shown "$line")"
  set -f
  # shellcheck disable=SC2086  # the line's words, split at spaces, nothing expanded
  set -- $line
  set +f
  if ! check_auto_words "$@"; then
    echo "Nothing is run unattended; the menu follows."
    return 0
  fi
  say "It writes $(shown "$auto_image") ($(identify "$auto_image")) into every adapter whose" \
    "ROM is an older version of the same product, each after a backup; all others stay as" \
    "they are."
  where_line
  countdown "$countdown_seconds" "Starting" || return 0
  if ! memory_ok; then
    echo "Nothing is run unattended; the menu follows."
    return 0
  fi
  last_words=$(quote_words $auto_options --auto -- "$auto_image")
  last_label=$auto_image
  # shellcheck disable=SC2086  # the checked options
  run_program backup $auto_options --auto -- "$auto_image"
  echo
  say_outcome "$auto_image"
  if [ "$outcome" = write-failed ]; then
    failure_screen
    return 0
  fi
  if [ "$outcome" = written ] && ! any_failed && [ "$memory" = 0 ]; then
    where_line
    countdown "$countdown_seconds" "Powering off" && power_off
    return 0
  fi
  [ "$memory" = 1 ] && echo "The backups are in memory only: the PC stays on; P powers it off."
  echo "Nothing was written unattended: the PC stays on; the menu follows."
}

# The main menu: the image files of the current page (1-9, N the next page) and the other keys.
main_menu() {
  page=1
  while :; do
    ensure_medium || continue
    find_simpc
    header
    if [ "$kind" = vfat ]; then
      echo "The medium: /dev/$device (FAT)."
    else
      echo "The medium: /dev/$device (CD, read-only)."
    fi
    where_line
    secure_boot_note
    if [ ! -d "$images" ]; then
      echo
      echo "The medium has no ROMWRITE folder: make one on it from any PC and copy the"
      echo "image files there, or bring them in from the shell."
      echo "  S  shell   P  power off   R  look again"
      read_key
      case $key in
        S) shell ;;
        P) ask_power_off ;;
      esac
      continue
    fi
    list_images
    total=$(wc -l < "$state/images")
    pages=$(((total + 8) / 9))
    [ "$page" -le "$pages" ] || page=1
    echo
    sed -n "$(((page - 1) * 9 + 1)),$((page * 9))p" "$state/images" > "$state/page"
    n=0
    while IFS= read -r name; do
      n=$((n + 1))
      entry_line "$n" write "$name" "$(identify "$name")"
    done < "$state/page"
    [ "$total" = 0 ] && echo "  (no image files in ROMWRITE: copy them there from any PC)"
    [ "$pages" -gt 1 ] && echo "  N  next page (page $page of $pages, $total files)"
    echo "  B  back up every adapter, write nothing"
    echo "  U  restore a backup"
    echo "  C  clear a chip (/C)"
    echo "  L  list the adapters (--list)"
    [ "$kind" = iso9660 ] && [ "$memory" = 1 ] &&
      echo "  F  choose a USB stick or floppy for the image files, backups and log"
    echo "  S  shell"
    echo "  P  power off"
    echo "Press a key."
    while :; do
      read_key
      case $key in
        [1-9])
          [ "$key" -le "$n" ] || continue
          ensure_medium || break
          run_and_tell -- "$(sed -n "${key}p" "$state/page")"
          break
          ;;
        N)
          [ "$pages" -gt 1 ] || continue
          page=$((page % pages + 1))
          break
          ;;
        B) backup_only; break ;;
        U) restore_menu; break ;;
        C) run_and_tell -- /C; break ;;
        L) list_adapters; break ;;
        F)
          [ "$kind" = iso9660 ] && [ "$memory" = 1 ] || continue
          choose_store
          break
          ;;
        S) shell; break ;;
        P) ask_power_off; break ;;
        '') break ;;
      esac
    done
  done
}
