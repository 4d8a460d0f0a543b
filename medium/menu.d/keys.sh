# The menu's keyboard: one key at a time without echo, escape sequences taken whole, keys typed
# while something else ran dropped, and countdowns that any key stops. Sourced by the menu.

esc=$(printf '\033')

# The menu's words, folded at spaces to fit a screen of 80 columns.
say() { printf '%s\n' "$*" | fold -s -w 79 | sed 's/ *$//'; }

terminal_raw() { stty -echo -icanon min 1 time 0 2> /dev/null; }
terminal_sane() { stty sane 2> /dev/null; }

# One byte from the terminal into $byte, as its current timing allows (empty: none came).
# The dot keeps a line feed from vanishing in the command substitution.
read_byte() {
  byte=$(dd bs=1 count=1 2> /dev/null && echo .)
  byte=${byte%.}
}

# Drops the keys pressed while something else ran, so that none of them chooses in the next
# screen: everything that arrives until the line has been quiet for 300 ms (a terminal's late
# answer to a shell's question included), at most 20 reads of it.
drop_typed_keys() {
  stty -echo -icanon min 0 time 3 2> /dev/null
  dropped=0
  while [ "$dropped" -lt 20 ]; do
    [ "$(dd bs=256 count=1 2> /dev/null | wc -c)" -gt 0 ] || break
    dropped=$((dropped + 1))
  done
  terminal_raw
}

# The rest of an escape sequence whose ESC has been read, by the rule of romwrite's own keyboard:
# each byte must follow the one before within 300 ms. ESC [ or ESC O, then parameter and
# intermediate bytes (20h-3Fh), end at a final byte (40h-7Eh); the Linux console's F1 to F5 are
# ESC [ [ A to ESC [ [ E. A byte after a lone ESC that starts no sequence (Alt with a key) is
# dropped with it: nothing that follows an ESC ever chooses.
skip_sequence() {
  stty -echo -icanon min 0 time 3 2> /dev/null
  read_byte
  case $byte in
    '[' | O) ;;
    *)
      terminal_raw
      return
      ;;
  esac
  opener=$byte
  taken=0
  while [ "$taken" -lt 32 ]; do
    read_byte
    [ -n "$byte" ] || break
    taken=$((taken + 1))
    if [ "$opener$taken$byte" = '[1[' ]; then
      read_byte
      break
    fi
    case $byte in
      [' '-?]) ;;
      *) break ;;
    esac
  done
  terminal_raw
}

# One key, in upper case, in $key: ESC for the Esc key and for every escape sequence; empty when
# the input gave nothing (a closed console: a second's sleep rather than a spin, and the caller
# shows its screen again).
read_key() {
  terminal_raw
  read_byte
  key=$byte
  if [ -z "$key" ]; then
    sleep 1
    return
  fi
  if [ "$key" = "$esc" ]; then
    skip_sequence
    key=ESC
    return
  fi
  key=$(printf '%s' "$key" | tr 'a-z' 'A-Z')
}

# A Y/N question already printed: status 0 for Y, 1 for N, Esc or a closed input; other keys
# are ignored.
ask_yes() {
  while :; do
    read_key
    case $key in
      Y)
        echo "Y"
        return 0
        ;;
      N | ESC | '')
        echo "N"
        return 1
        ;;
    esac
  done
}

# Hundredths of a second since boot.
now_cs() {
  read -r up _ < /proc/uptime
  echo "${up%.*}${up#*.}" | sed 's/^0*//; s/^$/0/'
}

# countdown SECONDS TEXT: "TEXT in N s" once a second until the time is up (status 0) or a key
# is pressed (status 1, the key dropped). A closed input still waits out each second.
countdown() {
  left=$1
  shift
  while [ "$left" -gt 0 ]; do
    printf '\r%s in %d s (any key: the menu instead)  ' "$*" "$left"
    began=$(now_cs)
    stty -echo -icanon min 0 time 10 2> /dev/null
    if [ "$(dd bs=1 count=1 2> /dev/null | wc -c)" -gt 0 ]; then
      echo
      drop_typed_keys
      return 1
    fi
    rest=$((100 - ($(now_cs) - began)))
    if [ "$rest" -ge 100 ]; then
      sleep 1
    elif [ "$rest" -gt 5 ]; then
      sleep "$(printf '0.%02d' "$rest")"
    fi
    left=$((left - 1))
  done
  echo
  terminal_raw
  return 0
}
