#!/usr/bin/env bash
# Installs what the project builds with, from Debian's packages; skips what is already there.
set -euo pipefail
packages=(cmake ninja-build g++ clang libclang-rt-dev clang-tidy-14 clang-format libgtest-dev libgmock-dev
          libbenchmark-dev libtomlplusplus-dev libcli11-dev
          qemu-system-x86 linux-image-cloud-amd64 busybox-static cpio)
# With --medium, also what the flashing medium is built with (scripts/make_medium.sh) and what its
# boots in QEMU need (scripts/medium_test.sh): GRUB for both firmwares, the ISO and FAT tools, the
# UEFI firmware, and pexpect for the serial conversations.
if [ "${1:-}" = --medium ]; then
  packages+=(grub-pc-bin grub-efi-amd64-bin xorriso mtools dosfstools ovmf python3-pexpect)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi
