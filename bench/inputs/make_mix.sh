#!/usr/bin/env bash
# Writes the multi-megabyte mix that the in-process comparison with lz4 and
# zstd runs on: the corpus files of the kinds zpk's users pack (kernel and
# firmware images, an x86 executable, assembly sources, English texts), then
# disassembly listings of the firmware image and the executable, all in one
# file, as a build would pack one large image.
#
#   bench/inputs/make_mix.sh OUT
#
# The corpus is $ZPK_CORPUS_DIR, else ../shared/corpus beside the repository.
# The listings come from objdump (Debian binutils), so the mix is the same on
# every machine with the same binutils, wherever the clone lies; without
# objdump it is refused.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
corpus=${ZPK_CORPUS_DIR:-$repo/../shared/corpus}
out=${1:?usage: bench/inputs/make_mix.sh OUT}
command -v objdump >/dev/null || { echo "make_mix.sh: objdump is missing (apt-get install binutils)" >&2; exit 1; }
[[ -d $corpus ]] || { echo "make_mix.sh: no corpus at $corpus" >&2; exit 1; }
files=(memtest86.bin seabios.bin fasm.elf x86_64.inc.asm formats.inc.asm
       alice29.txt asyoulik.txt lcet10.txt plrabn12.txt)
{
  for f in "${files[@]}"; do cat "$corpus/$f"; done
  # objdump heads each listing with the name it was given: bare names keep the
  # mix the same wherever the clone and the corpus lie.
  cd "$corpus"
  objdump -D -b binary -m i386 seabios.bin
  objdump -d fasm.elf
} >"$out"
