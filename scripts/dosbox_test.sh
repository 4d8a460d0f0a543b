#!/usr/bin/env bash
# Runs ROMWRITE.EXE under DOSBox (headless, its 386 core, real mode under DOS with 640 KB) and
# compares each run with the native program's on a PC without an adapter (romsim, a machine of
# no device): the screen byte for byte, the exit status as DOS's errorlevel. DOSBox has no PCI,
# so every run but the usage text ends at "No ... on the PCI bus" with status 1.
#
#   bash scripts/dosbox_test.sh ROMWRITE.EXE ROMSIM
#
# One DOSBox session runs every case from a batch file, bounded by a timeout.
set -euo pipefail
exe=$(realpath "$1")
romsim=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Name (the output files' stem), then the words. Three words and more give the usage text.
cases=(
  "USAGE3 A B C"
  "USAGE4 /C /F X Y"
  "NONE"
  "CLEAR /C"
  "FORCE NEW.SYS /F"
)

drive="$work/c"
mkdir -p "$drive" "$work/home" "$work/pc"
cp "$exe" "$drive/ROMWRITE.EXE"
printf '[bridge]\nmechanism = 1\nbios = "present"\n' >"$work/pc/machine.toml"

# RUN.BAT NAME WORDS...: the screen into NAME.OUT, the errorlevel as one digit into NAME.ST.
{
  echo '@ECHO OFF'
  echo 'ROMWRITE.EXE %2 %3 %4 %5 > %1.OUT'
  for level in 9 8 7 6 5 4 3 2 1; do echo "IF ERRORLEVEL $level GOTO L$level"; done
  echo 'ECHO 0 > %1.ST'
  echo 'GOTO END'
  for level in 9 8 7 6 5 4 3 2 1; do
    echo ":L$level"
    echo "ECHO $level > %1.ST"
    echo 'GOTO END'
  done
  echo ':END'
} | sed 's/$/\r/' >"$drive/RUN.BAT"
{
  echo '@ECHO OFF'
  for c in "${cases[@]}"; do echo "CALL RUN.BAT $c"; done
} | sed 's/$/\r/' >"$drive/ALL.BAT"

cat >"$work/dosbox.conf" <<'CONF'
[sdl]
output=surface
[dosbox]
memsize=2
[cpu]
core=normal
cputype=386
cycles=max
[mixer]
nosound=true
[speaker]
pcspeaker=false
[dos]
xms=false
ems=false
umb=false
CONF

start=$(date +%s%N)
if ! HOME="$work/home" SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout -k 5 120 \
  dosbox -conf "$work/dosbox.conf" -c "mount c \"$drive\"" -c "c:" -c "CALL ALL.BAT" -c exit \
  >"$work/dosbox.log" 2>&1; then
  echo "dosbox: DOSBox failed or did not end within 120 s; its output:" >&2
  tail -n 20 "$work/dosbox.log" >&2
  exit 1
fi
ms=$((($(date +%s%N) - start) / 1000000))

failed=0
for c in "${cases[@]}"; do
  read -r name words <<<"$c"
  read -r -a argv <<<"$words"
  expected_status=0
  (cd "$work/pc" && "$romsim" run -- "${argv[@]}" </dev/null >"$work/$name.native" 2>/dev/null) ||
    expected_status=$?
  if [[ ! -f "$drive/$name.ST" || ! -f "$drive/$name.OUT" ]]; then
    echo "dosbox: ROMWRITE $words: no output from DOSBox" >&2
    failed=1
    continue
  fi
  status=$(tr -d '\r\n ' <"$drive/$name.ST")
  if [[ "$status" != "$expected_status" ]]; then
    echo "dosbox: ROMWRITE $words: errorlevel $status, the native program's status $expected_status" >&2
    failed=1
  fi
  if ! cmp -s "$drive/$name.OUT" "$work/$name.native"; then
    echo "dosbox: ROMWRITE $words: the screen differs from the native program's:" >&2
    diff <(od -c "$work/$name.native") <(od -c "$drive/$name.OUT") >&2 || true
    failed=1
  fi
done
((failed == 0)) || exit 1
echo "dosbox: ${#cases[@]} runs of ROMWRITE.EXE as the native program ran them (DOSBox $((ms / 1000)).$(printf %03d $((ms % 1000))) s)"
