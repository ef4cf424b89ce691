#!/usr/bin/env bash
# Peak memory and rate of `ZPK_LEVEL=N zpk e` by level and input size, on
# generated inputs of any size: what the searching levels take above level 0.
#
#   bench/process/memory.sh [-z ZPK] [-g GEN] [-l LEVELS] [-o OUTDIR] INPUT...
#
# INPUT is KIND:SIZE, KIND one of
#   repeated  copies of the mix (bench/inputs/make_mix.sh), copy k with every 4096th
#             byte, from offset k mod 4096, raised by k + 1
#   xored     copies of the mix, copy k with every byte XORed with
#             (k * 167 + 1) mod 256
#   random    bytes of a fixed generator
# and SIZE a byte count with k, M, G (powers of 1000) or Ki, Mi, Gi (powers of
# 1024), e.g. repeated:8Mi or xored:1200M.
#
# Every input is written to $TMPDIR (default /tmp) by zpk_gen_copies, packed
# once at level 0 and once at every chosen level under /usr/bin/time -f
# '%e %M' (wall seconds, peak resident KiB of zpk e), each output unpacked by
# `zpk d` and compared with the input, and removed with the input before the
# next. The runs follow each other: one at a time, since a gigabyte input
# takes a few times its size in memory.
#
#   -z ZPK     the zpk binary (default build/zpk, or $ZPK)
#   -g GEN     zpk_gen_copies (default bench/zpk_gen_copies beside ZPK, else in build-bench)
#   -l LEVELS  levels beside level 0, e.g. 1,5,9 (default 1)
#   -o OUTDIR  where the table goes (default bench-results beside zpk)
#
# Prints a Markdown table: input, level, packed size, saving against level 0,
# seconds, rate (MB = 10^6 bytes of input per second), peak RSS and its excess
# over level 0's for the same input (MiB).
set -euo pipefail

invocation="bench/process/memory.sh $*"
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
zpk=${ZPK:-$repo/build/zpk}
gen=
levels_arg=1
outdir=

usage() { sed -n '2,30p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 2; }
while getopts "z:g:l:o:h" opt; do
  case $opt in
    z) zpk=$OPTARG ;;
    g) gen=$OPTARG ;;
    l) levels_arg=$OPTARG ;;
    o) outdir=$OPTARG ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
(($# > 0)) || usage

die() { echo "memory.sh: $*" >&2; exit 1; }

[[ -x $zpk ]] || die "no zpk binary at '$zpk' (build it, or pass -z PATH / set ZPK)"
zpk=$(cd "$(dirname "$zpk")" && pwd)/$(basename "$zpk")
if [[ -z $gen ]]; then
  for g in "$(dirname "$zpk")/bench/zpk_gen_copies" "$repo/build-bench/bench/zpk_gen_copies"; do
    [[ -x $g ]] && { gen=$g; break; }
  done
fi
[[ -n $gen && -x $gen ]] || die "no zpk_gen_copies (build with -DZPK_BUILD_BENCH=ON, or pass -g PATH)"
[[ -x /usr/bin/time ]] || die "/usr/bin/time is missing (Debian time)"
IFS=, read -r -a levels <<<"$levels_arg"
for l in "${levels[@]}"; do [[ $l =~ ^[1-9]$ ]] || die "LEVELS must be levels 1 to 9 like 1,5,9, not '$levels_arg'"; done
for input in "$@"; do
  [[ $input =~ ^(repeated|xored|random):[0-9]+(k|M|G|Ki|Mi|Gi)?$ ]] || die "INPUT must be like repeated:8Mi, not '$input'"
done
outdir=${outdir:-$(dirname "$zpk")/bench-results}

tmp=$(mktemp -d "${TMPDIR:-/tmp}/zpk-memory.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
mix_made=
mkdir -p "$outdir"
{
  echo "Command: $invocation (zpk = $zpk)"
  echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'), $(free -g | awk '/^Mem:/ {print $2}') GiB, Linux $(uname -r); $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo
  echo "| input | bytes | level | packed bytes | saved against level 0 | zpk e s | MB/s | peak RSS MiB | above level 0 MiB |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|"
} | tee "$outdir/memory.md"

for input in "$@"; do
  kind=${input%%:*}
  size=${input#*:}
  src=$tmp/input
  if [[ $kind == random ]]; then
    "$gen" random "$size" "$src"
  else
    if [[ -z $mix_made ]]; then
      "$repo/bench/inputs/make_mix.sh" "$tmp/mix" || die "bench/inputs/make_mix.sh failed"
      mix_made=1
    fi
    "$gen" "$kind" "$size" "$tmp/mix" "$src"
  fi
  bytes=$(stat -c %s "$src")
  for l in 0 "${levels[@]}"; do
    ZPK_LEVEL=$l /usr/bin/time -o "$tmp/time" -f '%e %M' "$zpk" e "$src" "$tmp/out" >/dev/null ||
      die "level $l could not pack $input"
    read -r seconds kib <"$tmp/time"
    "$zpk" d "$tmp/out" "$tmp/back" >/dev/null || die "zpk d refused the level $l packing of $input"
    cmp -s "$src" "$tmp/back" || die "the level $l packing of $input does not unpack to the input"
    rm -f "$tmp/back"
    packed=$(stat -c %s "$tmp/out")
    rm -f "$tmp/out"
    if ((l == 0)); then
      packed0=$packed kib0=$kib
    elif ((packed > packed0)); then
      die "level $l packs $input to $packed bytes, more than level 0's $packed0"
    fi
    awk -v input="$input" -v bytes="$bytes" -v l="$l" -v packed="$packed" -v packed0="$packed0" \
        -v s="$seconds" -v kib="$kib" -v kib0="$kib0" 'BEGIN {
      printf "| %s | %.0f | %d | %.0f | %.3f %% | %.2f | %.2f | %.1f | %.1f |\n", input, bytes, l, packed,
             100 * (packed0 - packed) / packed0, s, (s > 0 ? bytes / s / 1e6 : 0), kib / 1024, (kib - kib0) / 1024
    }' | tee -a "$outdir/memory.md"
  done
  rm -f "$src"
done
echo "memory.sh: table in $outdir/memory.md" >&2
