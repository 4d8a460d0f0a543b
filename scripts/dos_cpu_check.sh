#!/usr/bin/env bash
# Checks that ROMWRITE.EXE's code holds no instruction a 386 does not have: disassembles the
# code segment of the linked program (romwrite.elf, as 16-bit code) and names every instruction
# of a later processor (486: bswap, cmpxchg, xadd, invd, wbinvd, invlpg; Pentium and later:
# cpuid, rdtsc, rdmsr, wrmsr, rdpmc, cmpxchg8b, cmov, fcmov, fcomi, ud2, the long nops, sysenter,
# MMX and SSE registers). A 386 would stop at any of them with an invalid opcode.
#
#   bash scripts/dos_cpu_check.sh romwrite.elf OBJDUMP
set -euo pipefail
elf=$1
objdump=${2:-i686-linux-gnu-objdump}
listing=$("$objdump" -d -M i8086 --no-show-raw-insn "$elf")
count=$(grep -cP '^\s+[0-9a-f]+:\t' <<<"$listing" || true)
if ((count < 1000)); then
  echo "dos_cpu_check: $elf: only $count instructions disassembled; not the program's code" >&2
  exit 1
fi
later='^\s+[0-9a-f]+:\t(bswap|cmpxchg|cmpxchg8b|xadd|invd|wbinvd|invlpg|cpuid|rdtsc|rdtscp|rdmsr|wrmsr|rdpmc|cmov[a-z]*|fcmov[a-z]*|f[u]?comip?|ud2[a-z]*|nopw|nopl|sysenter|sysexit|syscall|sysret|rsm|movbe|popcnt|lzcnt|tzcnt|[lms]fence|prefetch[a-z0-9]*|clflush)\b|%[xy]?mm[0-9]'
if found=$(grep -P "$later" <<<"$listing"); then
  echo "dos_cpu_check: $elf holds instructions a 386 does not have:" >&2
  head -n 20 <<<"$found" >&2
  exit 1
fi
echo "dos_cpu_check: $count instructions, every one a 386's"
