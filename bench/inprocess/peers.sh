#!/usr/bin/env bash
# In-process rates of zpk beside lz4 -1 and zstd -1, from one interleaved run.
#
#   bench/inprocess/peers.sh [-b BUILD] [-r ROUNDS] [-c CPU] [FILE]
#
# Each round runs, on the same core (taskset -c CPU, default 3): zpk_rate
# (a few alternating passes of zpk::pack and zpk::unpack, best pass), then
# `lz4 -b1 -i1` and `zstd -b1 -i1` (their own benchmarks, best of their
# loops), so that a drift of the machine's speed lands on all three alike.
# Prints per round and the medians over the rounds, with zpk's rate as a
# fraction of each peer's. FILE defaults to the mix of bench/inputs/make_mix.sh,
# written to a temporary file. BUILD is a build directory configured with
# -DZPK_BUILD_BENCH=ON (default build-bench).
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$repo/build-bench
rounds=7
cpu=3
while getopts "b:r:c:h" opt; do
  case $opt in
    b) build=$OPTARG ;;
    r) rounds=$OPTARG ;;
    c) cpu=$OPTARG ;;
    *) sed -n '2,14p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
die() { echo "peers.sh: $*" >&2; exit 1; }
rate=$build/bench/zpk_rate
[[ -x $rate ]] || die "no $rate (configure with -DZPK_BUILD_BENCH=ON and build)"
for t in lz4 zstd taskset; do command -v $t >/dev/null || die "$t is missing"; done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
file=${1:-}
if [[ -z $file ]]; then
  file=$tmp/mix.bin
  "$repo/bench/inputs/make_mix.sh" "$file"
fi
pin=(taskset -c "$cpu")

# The last progress line of a peer's benchmark holds its two rates.
# Only lines with both rates count: a progress line may be cut off after the
# first, and one with a single rate would read as garbage.
peer_rates() {
  local rates
  rates=$("${pin[@]}" "$@" 2>&1 | tr '\r' '\n' | grep -E 'MB/s *, *[0-9.]+ MB/s' | tail -1 |
          sed -E 's/.* ([0-9.]+) MB\/s *, *([0-9.]+) MB\/s.*/\1 \2/')
  [[ $rates =~ ^[0-9.]+\ [0-9.]+$ ]] || die "could not read the rates of: $*"
  echo "$rates"
}

printf 'file: %s (%s bytes), cpu %s, %s rounds\n' "$file" "$(stat -c %s "$file")" "$cpu" "$rounds"
printf '| round | zpk pack | lz4 -1 pack | zstd -1 pack | zpk unpack | lz4 unpack | zstd -1 unpack |\n'
printf '|---:|---:|---:|---:|---:|---:|---:|\n'
: >"$tmp/rows"
for ((i = 1; i <= rounds; i++)); do
  read -r _ _ _ zp _ zu _ < <("${pin[@]}" "$rate" -p 5 "$file")
  rates=$(peer_rates lz4 -b1 -i1 "$file")
  read -r lp lu <<<"$rates"
  rates=$(peer_rates zstd -b1 -i1 "$file")
  read -r sp su <<<"$rates"
  printf '| %d | %s | %s | %s | %s | %s | %s |\n' "$i" "$zp" "$lp" "$sp" "$zu" "$lu" "$su"
  echo "$zp $lp $sp $zu $lu $su" >>"$tmp/rows"
done
med() { cut -d' ' -f"$1" "$tmp/rows" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
zp=$(med 1); lp=$(med 2); sp=$(med 3); zu=$(med 4); lu=$(med 5); su=$(med 6)
printf '| median | %s | %s | %s | %s | %s | %s |\n' "$zp" "$lp" "$sp" "$zu" "$lu" "$su"
awk -v zp="$zp" -v lp="$lp" -v sp="$sp" -v zu="$zu" -v lu="$lu" -v su="$su" 'BEGIN {
  printf "zpk pack / lz4 -1 pack: %.2f   zpk pack / zstd -1 pack: %.2f\n", zp / lp, zp / sp
  printf "zpk unpack / lz4 -d: %.2f   zpk unpack / zstd -1 unpack: %.2f\n", zu / lu, zu / su }'
