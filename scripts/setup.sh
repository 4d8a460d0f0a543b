#!/usr/bin/env bash
# Installs from Debian's packages what the project needs, and skips what is already there:
#
#   bash scripts/setup.sh run    what building romsim and romwrite and running them needs
#                                (scripts/run.sh)
#   bash scripts/setup.sh medium that, and what building the flashing medium needs
#                                (scripts/make_medium.sh)
#   bash scripts/setup.sh test   all that, and everything the tests use (scripts/test.sh)
#
# Each step is one line on standard error; apt-get's own output goes to build/setup.log, whose end
# is shown when a step fails. A set is a list below: a tool that only the tests use belongs in
# test_packages, never in run_packages, so that a user's run installs nothing it does not use.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

# The compiler, the build tools and the two libraries of the front ends.
run_packages=(cmake ninja-build g++ libtomlplusplus-dev libcli11-dev)
test_packages=(
  clang libclang-rt-dev clang-tidy-14 clang-format # the sanitizer and fuzz builds, tidy, the layout
  libgtest-dev libgmock-dev libbenchmark-dev       # the tests and the benchmarks
  g++-i686-linux-gnu                               # the 32-bit build, ROMWRITE.EXE and their tests
  dosbox                                           # ROMWRITE.EXE run under DOS
  groff-base                                       # the manual pages' render check
  qemu-system-x86 busybox-static cpio              # the QEMU guests of the guest test (their
                                                   # kernel is downloaded, never installed)
  ovmf python3-pexpect                             # the medium's boots: UEFI firmware, serial talk
  libunicorn-dev                                   # the CPU emulator of romsim run --dos
)
# GRUB for BIOS and UEFI, the ISO and FAT tools, and busybox and cpio for its initramfs.
# The medium's 32-bit romwrite is built with the i686 cross compiler; xz packs its initramfs and
# groff writes romwrite(1) onto it as text.
medium_packages=(grub-pc-bin grub-efi-amd64-bin xorriso mtools dosfstools busybox-static cpio
                 g++-i686-linux-gnu xz-utils groff-base)

case "${1:-}" in
  run) packages=("${run_packages[@]}") ;;
  medium) packages=("${run_packages[@]}" "${medium_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${medium_packages[@]}" "${test_packages[@]}") ;;
  *)
    echo "usage: bash scripts/setup.sh run|medium|test" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
((${#missing[@]})) || exit 0

if ((EUID != 0)); then
  echo "setup: missing packages: ${missing[*]}; install them as root: apt-get install ${missing[*]}" >&2
  exit 1
fi
mkdir -p "$top/build"
log="$top/build/setup.log"
: >"$log"
step() {
  local what=$1
  shift
  echo "setup: $what" >&2
  if ! "$@" >>"$log" 2>&1; then
    echo "setup: that failed; the end of build/setup.log:" >&2
    tail -n 20 "$log" >&2
    exit 1
  fi
}
export DEBIAN_FRONTEND=noninteractive
step "reading Debian's package lists (apt-get update)" apt-get update
step "installing ${missing[*]} (apt-get's output in build/setup.log)" \
  apt-get install -y --no-install-recommends "${missing[@]}"
