#!/usr/bin/env bash
# Whole-process cost against input size, and peak memory against its bound.
#
#   bench/process/scaling.sh [-z ZPK] [-o OUTDIR] [SIZE...]
#
# For each SIZE (default: 100k 1M 10M 100M 1G; k, M, G are powers of 1000) a
# file of synthetic mixed data (bench/inputs/mixed_data.h: prose, edited repeats,
# binary records, padding and incompressible bytes) is packed and unpacked by
# zpk, interleaved with lz4 -1 / lz4 -d on the same file, and the medians of
# wall time and peak RSS are printed with the time per byte, which stays flat
# when cost grows linearly.
#
# The memory check compares the largest peak RSS of any run with
#   packing:   2.2 x input + 4 MiB
#   unpacking: packed size + declared size + 4 MiB
# and says PASS or FAIL per size.
#
# Rounds per size shrink with the size (ROUNDS_SMALL, default 21, up to 1M;
# 11 at 10M, 5 at 100M, 3 above). The files go to $TMPDIR (default /tmp) and
# are removed at the end; 1G needs about 4 GB of space there.
set -euo pipefail
# These figures are of the standard packer: a ZPK_LEVEL left in the caller's
# environment would make every zpk e here a searching one.
unset ZPK_LEVEL

invocation="bench/process/scaling.sh $*"
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
zpk=${ZPK:-$repo/build/zpk}
outdir=
rounds_small=${ROUNDS_SMALL:-21}

usage() { sed -n '2,21p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 2; }
while getopts "z:o:h" opt; do
  case $opt in
    z) zpk=$OPTARG ;;
    o) outdir=$OPTARG ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
sizes=("$@")
((${#sizes[@]})) || sizes=(100k 1M 10M 100M 1G)

die() { echo "scaling.sh: $*" >&2; exit 1; }
[[ -x $zpk ]] || die "no zpk binary at '$zpk' (build it, or pass -z PATH / set ZPK)"
zpk=$(cd "$(dirname "$zpk")" && pwd)/$(basename "$zpk")
outdir=${outdir:-$(dirname "$zpk")/bench-results}
for s in "${sizes[@]}"; do [[ $s =~ ^[1-9][0-9]*[kMG]?$ ]] || die "bad size '$s' (use e.g. 100k, 10M, 1G)"; done
if ! command -v lz4 >/dev/null; then
  if [[ $(id -u) == 0 ]] && command -v apt-get >/dev/null; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq lz4 >&2 || die "could not install lz4"
  else
    die "missing lz4: install the Debian package lz4"
  fi
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/zpk-scaling.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
cxx=${CXX:-c++}
"$cxx" -std=c++20 -O2 -o "$tmp/proctime" "$repo/bench/process/proctime.cpp" || die "could not build bench/process/proctime.cpp"
"$cxx" -std=c++20 -O2 -o "$tmp/gen_mixed" "$repo/bench/inputs/gen_mixed.cpp" || die "could not build bench/inputs/gen_mixed.cpp"

bytes_of() {
  local n=${1%[kMG]}
  case $1 in
    *k) echo $((n * 1000)) ;;
    *M) echo $((n * 1000000)) ;;
    *G) echo $((n * 1000000000)) ;;
    *) echo "$n" ;;
  esac
}

: >"$tmp/results.tsv"
for s in "${sizes[@]}"; do
  n=$(bytes_of "$s")
  if ((n <= 1000000)); then rounds=$rounds_small
  elif ((n <= 10000000)); then rounds=11
  elif ((n <= 100000000)); then rounds=5
  else rounds=3
  fi
  echo "scaling.sh: $s ($n bytes), $rounds rounds..." >&2
  d=$tmp/$s
  mkdir "$d"
  "$tmp/gen_mixed" "$s" "$d/in"
  "$zpk" e "$d/in" "$d/in.zpk" >/dev/null || die "zpk e failed on $s"
  "$zpk" d "$d/in.zpk" "$d/out.zpk" >/dev/null || die "zpk d failed on $s"
  cmp -s "$d/in" "$d/out.zpk" || die "zpk d did not give the $s input back"
  lz4 -1 -q -f "$d/in" "$d/in.lz4"
  {
    printf 'zpk e\t-\t-\t%s\te\t%s\t%s\n' "$zpk" "$d/in" "$d/in.zpk"
    printf 'zpk d\t-\t-\t%s\td\t%s\t%s\n' "$zpk" "$d/in.zpk" "$d/out.zpk"
    printf 'lz4 -1\t-\t-\tlz4\t-1\t-q\t-f\t%s\t%s\n' "$d/in" "$d/in.lz4"
    printf 'lz4 -d\t-\t-\tlz4\t-d\t-q\t-f\t%s\t%s\n' "$d/in.lz4" "$d/out.lz4"
  } >"$d/commands"
  "$tmp/proctime" -r "$rounds" -w 1 "$d/commands" >"$d/raw.tsv"
  packed=$(stat -c %s "$d/in.zpk")
  lz4packed=$(stat -c %s "$d/in.lz4")
  awk -F'\t' -v s="$s" -v n="$n" -v packed="$packed" -v lz4packed="$lz4packed" -v rounds="$rounds" '
    NR > 1 { ms[$1] = $3; rss[$1] = $8 }
    END {
      printf "%s\t%d\t%d\t%d\t%d", s, n, packed, lz4packed, rounds
      printf "\t%.4f\t%.4f\t%.4f\t%.4f", ms["zpk e"], ms["zpk d"], ms["lz4 -1"], ms["lz4 -d"]
      printf "\t%d\t%d\t%d\t%d\n", rss["zpk e"], rss["zpk d"], rss["lz4 -1"], rss["lz4 -d"]
    }' "$d/raw.tsv" >>"$tmp/results.tsv"
  rm -rf "$d"
done

mkdir -p "$outdir"
cp "$tmp/results.tsv" "$outdir/scaling.tsv"
{
  echo "Command: $invocation (zpk = $zpk)"
  echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'), Linux $(uname -r); $(date -u '+%Y-%m-%d %H:%M UTC'); files in ${TMPDIR:-/tmp} ($(findmnt -n -o FSTYPE -T "${TMPDIR:-/tmp}" 2>/dev/null || echo '?'))"
  echo "Synthetic mixed data (bench/inputs/gen_mixed.cpp); whole process, medians of interleaved rounds; MB/s = 10^6 bytes of plain data per second."
  echo
  echo "| size | rounds | zpk packed % | zpk e ms | zpk e ns/byte | zpk e MB/s | zpk d ms | zpk d ns/byte | zpk d MB/s | lz4 -1 ms | lz4 -d ms | lz4 packed % |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
  awk -F'\t' '{
    printf "| %s | %d | %.1f | %.2f | %.2f | %.0f | %.2f | %.2f | %.0f | %.2f | %.2f | %.1f |\n", $1, $5, 100 * $3 / $2, $6, 1e6 * $6 / $2, $2 / $6 / 1000, $7, 1e6 * $7 / $2, $2 / $7 / 1000, $8, $9, 100 * $4 / $2
  }' "$tmp/results.tsv"
  echo
  echo "Peak RSS (largest of all runs) against the bound; MiB = 2^20 bytes:"
  echo
  echo "| size | zpk e MiB | bound 2.2 x input + 4 MiB | | zpk d MiB | bound packed + declared + 4 MiB | | lz4 -1 MiB | lz4 -d MiB |"
  echo "|---|---:|---:|---|---:|---:|---|---:|---:|"
  awk -F'\t' '{
    mib = 1048576
    be = (2.2 * $2 + 4 * mib) / mib; bd = ($3 + $2 + 4 * mib) / mib
    re = $10 / 1024; rd = $11 / 1024
    printf "| %s | %.1f | %.1f | %s | %.1f | %.1f | %s | %.1f | %.1f |\n", $1, re, be, re <= be ? "PASS" : "FAIL", rd, bd, rd <= bd ? "PASS" : "FAIL", $12 / 1024, $13 / 1024
  }' "$tmp/results.tsv"
} | tee "$outdir/scaling.md"
echo "Tables and raw figures: $outdir/" >&2
