# Running romwrite from the menu: a backup folder of its own for every run, the log entry it
# appends, the outcome in one line, and the cards left half-written. Sourced by the menu.
#
# State kept for this boot in /run/menu: first/<bus>-<device>.rom holds the path of the first
# backup of each card (its state before anything was written to it in this boot; first-simpc/
# the same for the simulated PC's cards); failed/
# <bus>-<device> marks a card whose last write failed and that has not been written since.

dmi=${MENU_DMI:-/sys/class/dmi/id}
state=${MENU_STATE:-/run/menu}

# Whether a DMI value is one that many PCs share: empty, a maker's placeholder, or one
# character repeated (all zeros, an all-FF UUID).
placeholder() {  # placeholder VALUE
  lower=$(printf '%s' "$1" | tr 'A-Z' 'a-z' | sed 's/^ *//; s/ *$//')
  case $lower in
    '' | 'to be filled by o.e.m.' | 'default string' | 'not specified' | 'not applicable' | none | \
      'n/a' | 'na' | 'system serial number' | 'serial number' | 'chassis serial number' | \
      'base board serial number' | 'not available' | 'invalid' | '0123456789' | '123456789') return 0 ;;
  esac
  letters=$(printf '%s' "$lower" | tr -cd 'a-z0-9')
  [ -z "$letters" ] && return 0
  [ -z "$(printf '%s' "$letters" | tr -d "$(printf '%.1s' "$letters")")" ]
}

# The PC's identity from DMI for the names of its backup folders: the product serial, else the
# board serial, else the product UUID, in letters, digits and dashes (characters FAT takes
# everywhere), at most 40 of them; nothing when the PC has none of its own.
pc_identity() {
  for field in product_serial board_serial product_uuid; do
    value=$(head -n 1 "$dmi/$field" 2> /dev/null)
    placeholder "$value" && continue
    printf '%s' "$value" | tr -c 'A-Za-z0-9-' '_' | tr -s '_' | sed 's/^_*//; s/_*$//' | cut -c 1-40
    return 0
  done
  return 1
}

# A new folder under $backups for this run's backups, in $run_dir: named by the date and time
# and the PC's identity (SIMPC added on the simulated PC), with a sequence number when the PC has
# no identity of its own or the name is taken (a dead CMOS clock, two runs in one second). mkdir
# makes it only when it does not exist yet, so two names never meet.
new_run_folder() {
  stamp=$(date +%Y%m%d-%H%M%S)
  id=$(pc_identity) || id=
  base=$stamp-${id:-NOID}${simpc:+-SIMPC}
  number=1
  name=$base
  [ -n "$id" ] || name=$base-1
  mkdir -p "$backups" 2> /dev/null
  while ! mkdir "$backups/$name" 2> /dev/null; do
    # Anything but a name already taken is an error of the medium itself.
    [ -e "$backups/$name" ] || return 1
    number=$((number + 1))
    [ "$number" -le 999 ] || return 1
    name=$base-$number
  done
  run_dir=$backups/$name
}

# The backup folder as the screen names it, from the top of the medium's files.
shown_path() { echo "${1#"$store"/}"; }

# romwrite's words for the PC: the simulated one when the medium holds a machine folder.
romwrite_command() {
  if [ -n "$simpc" ]; then
    echo "romwrite --simulated-pc $(shown_path "$simpc")"
  else
    echo romwrite
  fi
}

# Runs romwrite on the PC with a new backup folder and the log, the menu's own words first, then
# the given ones (the callers end the options with "--" before a file name, so that a file named
# like an option is still a file), or --backup-only with B and nothing more. Leaves $status, $entry (the log entry the run appended, empty when it
# wrote none), $outcome and $run_dir.
run_program() {  # run_program backup|backup-only WORD...
  how=$1
  shift
  entry=
  outcome=
  if ! new_run_folder; then
    echo "No backup folder could be made in $(shown_path "$backups"): nothing is run."
    status=2
    outcome=menu-error
    return
  fi
  before=$(stat -c %s "$log_file" 2> /dev/null || echo 0)
  echo
  if [ "$how" = backup-only ]; then
    say "$(romwrite_command) --log $(shown_path "$log_file") --backup-only $(shown_path "$run_dir")"
  else
    say "$(romwrite_command) --log $(shown_path "$log_file") --backup $(shown_path "$run_dir") $(shown "$*")"
  fi
  echo
  set -- ${simpc:+--simulated-pc "$simpc"} --log "$log_file" "--$how" "$run_dir" "$@"
  (cd "$images" && romwrite "$@")
  status=$?
  sync
  drop_typed_keys
  entry=$(tail -c +$((before + 1)) "$log_file" 2> /dev/null)
  outcome=$(entry_value outcome)
  note_backups
  note_failures
}

# The last value of KEY in the run's log entry.
entry_value() {  # entry_value KEY
  printf '%s\n' "$entry" | sed -n "s/^$1: //p" | tail -n 1
}

# Every value of KEY in the run's log entry, joined with ", ".
entry_values() {  # entry_values KEY
  printf '%s\n' "$entry" | sed -n "s/^$1: //p" | sed ':a; N; s/\n/, /; ba'
}

# The first backup of each card in this boot is its state before the first write.
note_backups() {
  firsts=$state/first${simpc:+-simpc}
  mkdir -p "$firsts"
  for file in "$run_dir"/*.rom; do
    [ -f "$file" ] || continue
    card=${file##*/}
    [ -e "$firsts/$card" ] || echo "$file" > "$firsts/$card"
  done
}

# A card (00:06 as the log writes it) as the backup file's name (00-06.rom).
card_file() { echo "$1" | cut -d' ' -f1 | tr ':' '-' | sed 's/$/.rom/'; }

# Cards whose write failed are marked until a later run writes them; a card written is unmarked.
note_failures() {
  mkdir -p "$state/failed"
  case $outcome in
    written | cleared | write-failed) ;;
    *) return ;;
  esac
  printf '%s\n' "$entry" | sed -n 's/^chosen: //p' | while read -r card rest; do
    rm -f "$state/failed/$(card_file "$card")"
  done
  printf '%s\n' "$entry" | sed -n 's/^failed: //p' | while read -r card rest; do
    echo "$card $rest" > "$state/failed/$(card_file "$card")"
  done
}

# Whether a card is left half-written in this boot.
any_failed() { [ -n "$(ls "$state/failed" 2> /dev/null)" ]; }

# What happened, in one line.
say_outcome() {  # say_outcome WHAT (the image file, /C or the backup-only run)
  case $outcome in
    written) say "OUTCOME: written and verified: $(shown "$1") into $(entry_values chosen)." ;;
    cleared) say "OUTCOME: cleared: the chip of $(entry_values chosen) is blank now." ;;
    nothing-written) say "OUTCOME: nothing written: $(entry_value reason)." ;;
    no-adapter) say "OUTCOME: no supported adapter on this PC: nothing written." ;;
    write-failed) say "OUTCOME: WRITE FAILED on $(entry_values failed) (see the screen below)." ;;
    could-not-run) say "OUTCOME: romwrite could not run: $(entry_value reason)." ;;
    menu-error) say "OUTCOME: nothing was run." ;;
    *) say "OUTCOME: romwrite ended with status $status and wrote no log entry (see its words above)." ;;
  esac
}

# The backup file of a card from before its first write in this boot, or nothing.
first_backup() {  # first_backup 00-06.rom
  cat "$state/first${simpc:+-simpc}/$1" 2> /dev/null
}

# The screen after a failed write, until the technician writes the card again, restores it or
# leaves for the shell; W runs $last_words (the words of the run that failed) again.
failure_screen() {
  while :; do
    echo
    echo "=============================== WRITE FAILED ==============================="
    for marked in "$state"/failed/*; do
      [ -f "$marked" ] || continue
      set -- "$(cat "$marked")"
      card=${1%% *}
      bus=${card%:*}
      slot=${card#*:}
      echo "Adapter $1 (bus ${bus}h, device ${slot}h): its chip no longer holds a"
      echo "whole BIOS. Do NOT switch this PC off before it is written again or restored."
      backup_of=$(first_backup "$(card_file "$card")")
      if [ -n "$backup_of" ]; then
        echo "Its backup from before the first write:"
        echo "  $(shown_path "$backup_of")"
      else
        echo "No backup of it was made in this boot."
      fi
    done
    where_line
    say "  W  write $(shown "$last_label") again   U  restore   S  shell   P  power off"
    read_key
    case $key in
      W)
        eval "run_and_tell $last_words"
        return
        ;;
      U)
        restore_menu
        return
        ;;
      S) shell ;;
      P) ask_power_off ;;
    esac
  done
}

# The words, quoted for eval.
quote_words() {
  for word in "$@"; do
    printf "'%s' " "$(printf '%s' "$word" | sed "s/'/'\\\\''/g")"
  done
}
